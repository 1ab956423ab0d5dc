// Shared by the base64 and uuencode encoders: input gathered into fixed-size lines, each line
// encoded as a whole into the output. Internal to the codecs.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "engine/mailgen/codec.h"

namespace mailgen::detail {

// Encodes whole lines of LineBytes input bytes while the output has room for a full line
// (line_chars); a short rest is held until more input or the flush. encode_line(bytes, out)
// writes one line and returns its length.
template <std::size_t LineBytes, class EncodeLine>
StepResult encode_lines(std::array<char, LineBytes>& held, std::size_t& held_len,
                        std::size_t line_chars, std::span<const char> in, std::span<char> out,
                        EncodeLine encode_line) {
    StepResult r;
    for (;;) {
        const std::size_t room = out.size() - r.produced;
        const std::size_t left = in.size() - r.consumed;
        if (held_len == 0 && left >= LineBytes) {
            if (room < line_chars) return r;
            r.produced += encode_line(in.subspan(r.consumed, LineBytes), out.data() + r.produced);
            r.consumed += LineBytes;
            continue;
        }
        const std::size_t take = std::min(LineBytes - held_len, left);
        if (held_len + take < LineBytes) {
            std::memcpy(held.data() + held_len, in.data() + r.consumed, take);
            held_len += take;
            r.consumed += take;
            return r;
        }
        if (room < line_chars) return r;
        std::memcpy(held.data() + held_len, in.data() + r.consumed, take);
        r.consumed += take;
        r.produced += encode_line(std::span<const char>(held), out.data() + r.produced);
        held_len = 0;
    }
}

}  // namespace mailgen::detail
