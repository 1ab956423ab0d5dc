// Uuencode: data lines of at most 45 bytes, each led by a length character; the value 0 is
// written as the backquote and read back from the backquote and the blank alike. A streaming
// encoder (data lines, the zero-count line and "end"), a streaming block decoder that stops
// right behind the block's closing line, and the line decoder of x-uue parts.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "engine/mailgen/codec.h"
#include "engine/mailgen/limits.h"

namespace mailgen {

// The character of a 6-bit value, and the value of a character.
constexpr char uu_char(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }
constexpr unsigned uu_value(char c) { return (static_cast<unsigned char>(c) - 32u) & 63u; }

// Characters of the data line of n bytes (at most 45), its LF included.
constexpr std::size_t uuencode_line_size(std::size_t n) { return 1 + (n + 2) / 3 * 4 + 1; }
// One data line: length character, 4 characters for every 3 bytes, LF. Returns its length.
std::size_t uuencode_line(std::span<const char> bytes, char* out);

// "begin", the mode in octal and the name, as a line; the name ends at a line end it holds.
std::string uuencode_begin_line(unsigned mode, std::string_view name);

struct UuEncoder {
    std::array<char, kUuLineBytes> held{};  // input of a line not yet complete
    std::size_t held_len = 0;
};

// Encodes whole data lines while `out` has room for one.
StepResult uuencode(UuEncoder& encoder, std::span<const char> in, std::span<char> out);
// Writes the last, shorter data line, the zero-count line and "end"; needs room for all three.
FlushResult uuencode_flush(UuEncoder& encoder, std::span<char> out);

// Encoded text of n bytes: the data lines, the zero-count line and "end" (no "begin" line).
constexpr std::size_t uuencoded_size(std::size_t n) {
    return (n + kUuLineBytes - 1) / kUuLineBytes * uuencode_line_size(kUuLineBytes) + 2 + 4;
}

// Decodes the data lines that follow a "begin" line. Lines are taken as the runtime's line read
// takes them: up to an LF (part of the line) or kUuReadLimit characters. A line of count zero,
// or one that holds nothing but its line end, closes the block; the decoder stops right behind
// it and sets `complete`.
struct UuDecoder {
    std::array<char, kUuReadLimit> line{};
    std::size_t len = 0;
    bool ready = false;     // line holds a whole line not yet decoded
    bool complete = false;  // the closing line was read
};

StepResult uudecode(UuDecoder& decoder, std::span<const char> in, std::span<char> out);
// At the end of the input: a last line without its LF is decoded. `complete` then says
// whether the block was closed before the input ended.
FlushResult uudecode_flush(UuDecoder& decoder, std::span<char> out);

// Largest decoded output of n characters: a line of two characters (the length character and
// the LF) can stand for 63 bytes, the missing characters being read as blanks.
constexpr std::size_t uudecoded_size(std::size_t n) { return (n + 1) / 2 * kUuMaxCount; }

// Decodes one line of an x-uue part (without its line end) into `work` and returns the bytes to
// write: none for a "begin" or "end" line or a count of zero.
std::string_view uudecode_line(std::string_view line, std::string& work);

}  // namespace mailgen
