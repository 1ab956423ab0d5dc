// Base64 with the standard alphabet and "=" padding: the block routines, a streaming encoder
// that writes lines of 76 characters with CR LF, a streaming decoder, and the line decoder that
// the body split runs over every line of a base64 part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/mailgen/codec.h"
#include "engine/mailgen/limits.h"

namespace mailgen {

// Encodes bytes into 4 characters for every 3 bytes, the last group padded with "=" or "==";
// text must hold base64_block_size(bytes.size()). Returns the length of the text.
std::size_t base64_encode_block(std::span<const char> bytes, std::span<char> text);
constexpr std::size_t base64_block_size(std::size_t n) { return (n + 2) / 3 * 4; }

// Decodes the whole groups of 4 characters in text (a rest of 1 to 3 is left) into 3 bytes
// each and returns 3 times the number of groups. A character outside the alphabet, "="
// included, counts as 0, so the caller drops the bytes that padding stands for.
std::size_t base64_decode_block(std::span<const char> text, std::span<char> bytes);

struct Base64Encoder {
    std::array<char, kBase64LineBytes> held{};  // input of a line not yet complete
    std::size_t held_len = 0;
};

// Encodes whole lines (57 bytes into 76 characters and CR LF) while `out` has room for one.
StepResult base64_encode(Base64Encoder& encoder, std::span<const char> in, std::span<char> out);
// Writes the last, shorter line; needs room for it.
FlushResult base64_encode_flush(Base64Encoder& encoder, std::span<char> out);

// Encoded text of n bytes, line ends included.
constexpr std::size_t base64_encoded_size(std::size_t n) {
    return base64_block_size(n) + 2 * ((n + kBase64LineBytes - 1) / kBase64LineBytes);
}

// Decodes as python3's binascii.a2b_base64 does when not strict (the reading of base64 mail
// parts by the common mail readers): characters outside the alphabet (line ends, blanks,
// anything else) are skipped; a "=" behind fewer than two characters of a group is skipped too;
// the first complete padding ("==" behind two characters, "=" behind three) ends the data, and
// everything behind it is taken and ignored.
struct Base64Decoder {
    std::uint32_t bits = 0;  // values of the group so far
    std::uint8_t count = 0;  // characters of the group so far, 0 to 3
    std::uint8_t pads = 0;   // "=" seen behind the group's characters
    bool done = false;       // the padding ended the data
};

StepResult base64_decode(Base64Decoder& decoder, std::span<const char> in, std::span<char> out);
// At the end of the input a last group of 2 or 3 characters is decoded as if it were padded
// (1 or 2 bytes); a single character carries no byte.
FlushResult base64_decode_flush(Base64Decoder& decoder, std::span<char> out);

// Largest decoded output of n characters, the flush included.
constexpr std::size_t base64_decoded_size(std::size_t n) { return n / 4 * 3 + 2; }

// The per-output state of base64_decode_line: one for each part file that lines are decoded
// into. A group that a line leaves incomplete goes on in the next line (a line of any length,
// and the pieces of a line the reader cut), as every decoder reads a part.
struct Base64LineDecoder {
    Base64Decoder decoder;
    std::string work;  // the bytes of the last line
};

// Decodes one line of a base64 part or body (without its line end) and returns the bytes to
// write; the characters of a group the line leaves incomplete are held for the next line.
std::string_view base64_decode_line(std::string_view line, Base64LineDecoder& state);
// At the end of the part: the bytes of a last group of 2 or 3 characters (as if padded).
std::string_view base64_decode_line_finish(Base64LineDecoder& state);

}  // namespace mailgen
