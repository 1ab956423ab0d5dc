// Fuzz target of the base64 decoders: the line decoder over the input's lines (against the
// streaming decoder over the same characters), the streaming decoder in small pieces against one call, and the input
// encoded and decoded back: as written, as one long line cut by the line reader, unpadded and
// with trailing blanks.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/mailgen/base64.h"
#include "engine/mailgen/fuzz/message_lines.h"
#include "engine/mailgen/fuzz/pieces.h"

using namespace mailgen;
using mailgen::fuzz::append_flush;
using mailgen::fuzz::chunk_size;
using mailgen::fuzz::MessageLines;
using mailgen::fuzz::require;
using mailgen::fuzz::run_in_pieces;

namespace {

std::string decode_lines(std::string_view text) {
    MessageLines lines(text);
    std::string_view line;
    bool cut = false;
    Base64LineDecoder state;
    std::string out;
    while (lines.next(line, cut)) {
        const std::string_view bytes = base64_decode_line(line, state);
        require(bytes.size() <= base64_decoded_size(line.size() + 3), "line output bound");
        out += bytes;
    }
    const std::string_view last = base64_decode_line_finish(state);
    require(last.size() <= 2, "finish gives a partial group");
    return out + std::string(last);
}

std::string decode_in_pieces(std::string_view input) {
    Base64Decoder d;
    char buffer[8];
    std::string out = run_in_pieces(input, 11, buffer, [&](std::string_view piece, std::size_t k) {
        const StepResult r = base64_decode(d, piece, std::span(buffer, 2 + chunk_size(input, k + 5, 6)));
        require(r.consumed > 0 || r.produced > 0, "decoder makes progress");
        return r;
    });
    append_flush(out, buffer, base64_decode_flush(d, std::span(buffer, 2)),
                 "flush fits in two bytes");
    return out;
}

std::string encode_in_pieces(std::string_view input) {
    Base64Encoder e;
    char buffer[200];
    std::string out = run_in_pieces(input, 100, buffer, [&](std::string_view piece, std::size_t k) {
        return base64_encode(e, piece, std::span(buffer, 78 + chunk_size(input, k, 100)));
    });
    append_flush(out, buffer, base64_encode_flush(e, buffer), "flush fits in a line");
    return out;
}

// Every line of the encoded text changed by `edit`.
template <class Edit>
std::string edit_lines(std::string_view encoded, Edit edit) {
    std::string out;
    for (std::size_t start = 0; start < encoded.size();) {
        const std::size_t end = encoded.find("\r\n", start);
        std::string line(encoded.substr(start, end - start));
        edit(line);
        out += line + "\r\n";
        start = end + 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Line ends are characters outside the alphabet: the lines decode as the whole text does.
    const std::string by_lines = decode_lines(input);

    Base64Decoder whole;
    std::string once(base64_decoded_size(input.size()), '\0');
    const StepResult r = base64_decode(whole, input, once);
    require(r.consumed == input.size(), "one call takes all input");
    once.resize(r.produced + base64_decode_flush(whole, std::span(once).subspan(r.produced)).produced);
    require(decode_in_pieces(input) == once, "pieces decode as one call");
    require(by_lines == once, "lines decode as one call");

    const std::string encoded = encode_in_pieces(input);
    require(encoded.size() == base64_encoded_size(input.size()), "encoded size");
    edit_lines(encoded, [](std::string& line) {
        require(line.size() <= kBase64LineChars && line.size() % 4 == 0, "encoded line length");
    });
    require(decode_lines(encoded) == input, "encoded input decodes back");

    std::string one_line(base64_block_size(input.size()), '\0');
    base64_encode_block(input, one_line);
    require(decode_lines(one_line) == input, "one long line decodes back");

    const auto unpad = [](std::string& line) { line.erase(line.find_last_not_of('=') + 1); };
    require(decode_lines(edit_lines(encoded, unpad)) == input, "unpadded lines decode back");
    const auto blank = [](std::string& line) { line += " \t"; };
    require(decode_lines(edit_lines(encoded, blank)) == input, "trailing blanks are skipped");
    return 0;
}
