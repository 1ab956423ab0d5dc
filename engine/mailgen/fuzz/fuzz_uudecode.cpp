// Fuzz target of the uuencode decoders: the block decoder in small pieces against one call
// (both stop right behind the closing line), the line decoder over the input's lines, and the
// input encoded and decoded back, also with blanks for backquotes and trailing blanks stripped.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/mailgen/fuzz/message_lines.h"
#include "engine/mailgen/fuzz/pieces.h"
#include "engine/mailgen/uuencode.h"

using namespace mailgen;
using mailgen::fuzz::append_flush;
using mailgen::fuzz::chunk_size;
using mailgen::fuzz::MessageLines;
using mailgen::fuzz::require;
using mailgen::fuzz::run_in_pieces;

namespace {

// Outcome of one decode_block run: the decoded bytes, how many input bytes the decoder took, and
// whether it saw the closing line.
struct Block {
    std::string bytes;
    std::size_t consumed = 0;
    bool complete = false;
};

Block decode_block(std::string_view text, std::size_t in_most, std::size_t out_most) {
    UuDecoder d;
    Block block;
    char buffer[kUuMaxCount + 16];
    // Each round offers the text from `block.consumed` on, so bytes a call left untaken come back
    // in the next piece; the loop ends at the input's end or once the decoder reports the closing
    // line.
    for (std::size_t k = 0; block.consumed < text.size() && !d.complete; ++k) {
        const std::size_t n = std::min(text.size() - block.consumed, chunk_size(text, k, in_most));
        // The output room is one line of the largest count plus 1 to `out_most` bytes, so with
        // `out_most` 1 it is exactly kUuMaxCount + 1.
        const StepResult r = uudecode(d, text.substr(block.consumed, n),
                                      std::span(buffer, kUuMaxCount + chunk_size(text, k, out_most)));
        block.bytes.append(buffer, r.produced);
        block.consumed += r.consumed;
    }
    append_flush(block.bytes, buffer, uudecode_flush(d, buffer), "flush fits in a line");
    block.complete = d.complete;
    require(block.bytes.size() <= uudecoded_size(block.consumed), "decoded size bound");
    return block;
}

std::string decode_lines(std::string_view text) {
    MessageLines lines(text);
    std::string_view line;
    bool cut = false;
    std::string work, out;
    while (lines.next(line, cut)) out += uudecode_line(line, work);
    return out;
}

std::string encode(std::string_view input) {
    UuEncoder e;
    char buffer[128];
    // The output span is 63 to 122 characters (62 plus 1 to 60), always inside the 128-byte
    // buffer.
    std::string out = run_in_pieces(input, 100, buffer, [&](std::string_view piece, std::size_t k) {
        return uuencode(e, piece, std::span(buffer, 62 + chunk_size(input, k, 60)));
    });
    append_flush(out, buffer, uuencode_flush(e, buffer), "flush fits");
    return out;
}

// Splits on LF and gives every line back with an LF. A line of only blanks becomes empty, because
// find_last_not_of gives npos and npos + 1 is 0.
std::string strip_trailing_blanks(std::string_view text) {
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        std::string line(text.substr(start, end - start));
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Large pieces with the smallest output room, against small pieces with some room: both runs
    // must agree on bytes, consumption and completion.
    const Block once = decode_block(input, input.size() + 1, 1);
    const Block pieces = decode_block(input, 7, 3);
    require(once.bytes == pieces.bytes && once.consumed == pieces.consumed &&
                once.complete == pieces.complete,
            "pieces decode as one call");
    // Run only for the checks inside the decoder; the result is not compared.
    decode_lines(input);

    const std::string encoded = encode(input);
    require(encoded.size() <= uuencoded_size(input.size()), "encoded size bound");
    const Block back = decode_block(encoded, 13, 5);
    require(back.complete && back.bytes == input, "encoded input decodes back");
    // The block decoder leaves exactly the closing "end" line of the encoded text untaken.
    require(encoded.substr(back.consumed) == "end\n", "decoder stops in front of end");
    require(decode_lines(encoded) == input, "x-uue lines decode back");

    std::string blanks = encoded;
    // Uuencode reads a character by its low six bits, and blank and backquote share them, so the
    // swap must not change the decoded bytes.
    std::replace(blanks.begin(), blanks.end(), '`', ' ');
    require(decode_block(strip_trailing_blanks(blanks), 5, 2).bytes == input,
            "blanks for zero values, stripped at line ends");
    return 0;
}
