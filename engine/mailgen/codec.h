// What one step of a codec did. Every codec is a small state struct with a step (consume input,
// produce output, stop when either runs out) and a flush (end of input); any call may stop early
// and the next one resumes where it stopped.
#pragma once

#include <cstddef>

namespace mailgen {

struct StepResult {
    std::size_t consumed = 0;  // input bytes taken
    std::size_t produced = 0;  // output bytes written
};

struct FlushResult {
    std::size_t produced = 0;  // output bytes written
    bool done = false;         // false: the output was full, call again with more room
};

}  // namespace mailgen
