// Chunked runs of a streaming coder for the fuzz targets: the input handed over in small
// pieces, each piece offered again until the coder has taken all of it, and the final flush.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "engine/mailgen/codec.h"
#include "engine/mailgen/fuzz/message_lines.h"

namespace mailgen::fuzz {

// Feeds `input` in pieces of 1 to `in_most` bytes; `step(piece, k)` runs the coder on what is
// left of piece number k and returns its StepResult, the output being in `buffer`'s front.
template <class Step>
std::string run_in_pieces(std::string_view input, std::size_t in_most, std::span<const char> buffer,
                          Step step) {
    std::string out;
    for (std::size_t at = 0, k = 0; at < input.size(); ++k) {
        const std::size_t n = std::min(input.size() - at, chunk_size(input, k, in_most));
        std::string_view piece = input.substr(at, n);
        while (!piece.empty()) {
            const StepResult r = step(piece, k);
            out.append(buffer.data(), r.produced);
            piece.remove_prefix(r.consumed);
        }
        at += n;
    }
    return out;
}

// Appends the output of a last flush into `buffer`, which must have held all of it.
inline void append_flush(std::string& out, std::span<const char> buffer, FlushResult f,
                         const char* what) {
    require(f.done, what);
    out.append(buffer.data(), f.produced);
}

}  // namespace mailgen::fuzz
