// Header lines of a claimed message, read with the engine's 990-character line rule, but knowing
// where a longer physical line was cut: its pieces are written back joined without a line end,
// and a line of exactly 990 characters is not followed by a phantom empty line (which would end
// the header early and turn the rest of it into body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/bounds.h"
#include "platform/textstream.h"

namespace engine {

// What a NUL byte does to a piece: header lines end their text there (the bytes behind it are
// still consumed); body lines keep it, so that no part loses the bytes behind one.
enum class NulBytes { end_text, kept };

class HeaderReader {
public:
    explicit HeaderReader(platform::TextStream& in, std::size_t limit = bounds::kMessageLine,
                          NulBytes nul = NulBytes::end_text)
        : in_(in), limit_(limit), nul_(nul) {}

    // The next piece of at most `limit` characters, without its line end; false at the end of
    // input. A NUL byte is handled as `nul` says.
    bool next(std::string& line);

    // The last piece was cut at the limit: the physical line goes on in the next piece.
    bool cut() const { return cut_; }
    // The last piece began in the middle of a physical line.
    bool continues() const { return continues_; }

    // Where the next piece begins, and a way back there (with the state it had then).
    struct Mark {
        std::int64_t offset = 0;
        bool after_cut = false;
    };
    Mark mark() const { return {in_.tell(), cut_}; }
    bool put_back(const Mark& at);

    platform::TextStream& stream() { return in_; }

private:
    platform::TextStream& in_;
    std::size_t limit_;
    NulBytes nul_;
    bool cut_ = false;
    bool continues_ = false;
};

// Writes a header line; a line end follows unless the line was cut (its rest follows unseparated).
bool write_header_line(platform::TextStream& out, std::string_view line, bool cut);

}  // namespace engine
