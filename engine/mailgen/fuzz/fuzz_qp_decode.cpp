// Fuzz target of the quoted-printable decoder: the line decoder over the input's lines, the
// streaming decoder in small pieces against one call, and the input encoded and decoded back.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/mailgen/fuzz/message_lines.h"
#include "engine/mailgen/fuzz/pieces.h"
#include "engine/mailgen/qp.h"

using namespace mailgen;
using mailgen::fuzz::chunk_size;
using mailgen::fuzz::MessageLines;
using mailgen::fuzz::require;
using mailgen::fuzz::run_in_pieces;

namespace {

std::string decode_lines(std::string_view text) {
    MessageLines lines(text);
    QpLineDecoder state;
    std::string_view line;
    bool cut = false;
    std::string out;
    while (lines.next(line, cut)) {
        const std::uint64_t held = state.decoder.mTmpLen;  // blanks a cut line left held back
        const std::string_view bytes = qp_decode_line(line, cut, state);
        require(bytes.size() <= 2 + qp_decoded_size(line.size()) + held, "line output bound");
        out += bytes;
    }
    return out;
}

std::string decode_in_pieces(std::string_view input, std::size_t in_most, std::size_t out_most) {
    QpDecoder d;
    char buffer[16];
    std::string out = run_in_pieces(input, in_most, buffer, [&](std::string_view piece, std::size_t k) {
        const StepResult r = qp_decode(d, piece, std::span(buffer, chunk_size(input, k + 7, out_most)));
        require(r.consumed > 0 || r.produced > 0, "decoder makes progress");
        return r;
    });
    qp_decode_finish(d);
    return out;
}

std::string encode_in_pieces(std::string_view input) {
    QpEncoder e;
    char buffer[16];
    std::string out = run_in_pieces(input, 64, buffer, [&](std::string_view piece, std::size_t k) {
        return qp_encode(e, piece, std::span(buffer, chunk_size(input, k + 3, 16)));
    });
    for (FlushResult f{}; !f.done;) {
        f = qp_flush(e, std::span(buffer, 5));
        out.append(buffer, f.produced);
    }
    return out;
}

// What decoding the encoded input gives back: every LF (a CR in front of it included) as CR LF,
// every other byte as it was.
std::string normal_form(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\n') out += "\r\n";
        else if (input[i] != '\r' || i + 1 == input.size() || input[i + 1] != '\n') out += input[i];
    }
    return out;
}

void check_encoded_lines(std::string_view encoded) {
    for (std::size_t start = 0; start < encoded.size();) {
        // The last line has a line end only when the input ended with one.
        std::size_t end = encoded.find("\r\n", start);
        if (end == std::string_view::npos) end = encoded.size();
        const std::string_view line = encoded.substr(start, end - start);
        require(line.size() <= kQpLineLength, "encoded line length");
        require(line.empty() || (line.back() != ' ' && line.back() != '\t'), "no trailing blank");
        for (char c : line) {
            const auto u = static_cast<unsigned char>(c);
            require(u == '\t' || (u >= ' ' && u <= '~'), "only printable characters");
        }
        start = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    decode_lines(input);

    QpDecoder whole;
    std::string once(qp_decoded_size(input.size()), '\0');
    const StepResult r = qp_decode(whole, input, once);
    require(r.consumed == input.size(), "one call takes all input");
    once.resize(r.produced);
    require(decode_in_pieces(input, 9, 5) == once, "pieces decode as one call");

    const std::string encoded = encode_in_pieces(input);
    require(encoded.size() <= qp_encoded_size(input.size()), "encoded size bound");
    check_encoded_lines(encoded);
    // In a message the line end in front of the next boundary line follows the encoded text.
    require(decode_lines(encoded + "\r\n") == normal_form(input), "encoded input decodes back");
    return 0;
}
