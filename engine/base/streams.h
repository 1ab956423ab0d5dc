// Stream helpers: the engine's one line reader and the text-file appends, prepends and copies.
// Files are opened in text mode (LF is written as CR LF) unless a routine says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/textstream.h"

namespace engine {

// The line reader used for every text line the engine reads. Reads byte by byte up to LF or CR
// (neither is stored) or until `limit` characters are gathered; the rest of a longer line comes
// back from the next call as a line of its own. At the end of input a partial line is returned;
// with nothing read it returns false. A NUL byte is consumed like any other, but the line's text
// ends there. `line` is reused so that a loop over a file allocates once.
bool read_text_line(platform::TextStream& in, std::size_t limit, std::string& line);

// Bytes already in memory, read as a text-mode stream reads a file: CR LF as LF.
class TextBytes {
public:
    explicit TextBytes(std::string_view bytes) : bytes_(bytes) {}
    // Next byte after the translation, or -1 at the end.
    int get() {
        if (pos_ == bytes_.size()) return -1;
        const char c = bytes_[pos_++];
        if (c == '\r' && pos_ < bytes_.size() && bytes_[pos_] == '\n') {
            ++pos_;
            return '\n';
        }
        return static_cast<unsigned char>(c);
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// The same line reader over bytes in memory.
bool read_text_line(TextBytes& in, std::size_t limit, std::string& line);

// Appends `text` to the file, creating it when missing. With `newline_first`, a file that is not
// empty and does not end with LF gets LF first, and a text of exactly "\n" is then not written
// again, so appending "\n" always adds exactly one line end.
platform::Status append_text(std::string_view path, std::string_view text, bool newline_first);

// Puts `text` (unchanged, no line end added) in front of an existing file: the new content is
// written to an exclusive temporary file beside it, the old lines copied behind (990-character
// lines, each written with LF), and the temporary file renamed over the file. On any failure the
// file stays as it was and no temporary file is left.
platform::Status prepend_text(std::string_view path, std::string_view text);

// Appends the whole of `source` to the existing `destination`, with `newline_first` as in
// append_text; copies through the buffer alloc_largest gives.
platform::Status append_file(std::string_view destination, std::string_view source,
                             bool newline_first);

// As append_file, but a destination that is not empty and does not end with LF gets "<br>\n"
// first, and every source line (1000 characters) is written as "<line><br>\n".
platform::Status append_file_as_html(std::string_view destination, std::string_view source);

// Copies up to `count` bytes (fewer at the end of input) through a 10,240-byte buffer; returns how
// many it copied. Without memory for the buffer it prints "Unable to allocate memory!\n" on the
// console and copies nothing.
std::uint64_t copy_stream_bytes(platform::TextStream& from, platform::TextStream& to,
                                std::uint64_t count);

// The buffer of file copies: 25,000 bytes, else 1,000 less each try down to 1,000, else 1 byte;
// size 0 when not even that could be had.
struct CopyBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::span<char> span() const { return {data.get(), size}; }
};
CopyBuffer alloc_largest();

}  // namespace engine
