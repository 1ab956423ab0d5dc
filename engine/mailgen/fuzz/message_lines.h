// In-memory stand-in for the message stream of the body split: the bytes as a text-mode read
// delivers them (CR LF as LF), handed out as the engine's line reader hands them out (up to LF
// or CR, or cut at the message line limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/mailgen/limits.h"

namespace mailgen::fuzz {

inline std::string text_mode(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    return text;
}

class MessageLines {
public:
    explicit MessageLines(std::string_view raw) : text_(text_mode(raw)) {}

    // The next line and whether the limit cut it; false at the end of input.
    bool next(std::string_view& line, bool& cut) {
        if (pos_ == text_.size()) return false;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !is_line_end(text_[pos_]) && pos_ - start < kMessageLineLimit)
            ++pos_;
        line = std::string_view(text_).substr(start, pos_ - start);
        cut = line.size() == kMessageLineLimit;
        if (!cut && pos_ < text_.size()) ++pos_;  // the line end is not part of the line
        return true;
    }

    std::size_t position() const { return pos_; }

private:
    static bool is_line_end(char c) { return c == '\n' || c == '\r'; }
    std::string text_;
    std::size_t pos_ = 0;
};

// Checks that stop a fuzz run: a broken property is a crash the fuzzer keeps.
inline void require(bool ok, const char* what) {
    if (!ok) {
        __builtin_printf("property broken: %s\n", what);
        __builtin_trap();
    }
}

// Small sizes for chunked runs, taken from the input itself so that a crash reproduces.
inline std::size_t chunk_size(std::string_view data, std::size_t salt, std::size_t most) {
    if (data.empty()) return 1;
    return 1 + static_cast<unsigned char>(data[salt % data.size()]) % most;
}

}  // namespace mailgen::fuzz
