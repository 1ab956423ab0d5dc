// Work-file names: two to eight random decimal digits in a directory. Every name is reserved by
// an exclusive create at the moment it is drawn, and drawn again on a clash, so two work files
// never share a name and nothing else can slip a file in under a name the engine will use.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace engine {

// The run's generator of work-file digits, seeded once at start-up.
class WorkNames {
public:
    WorkNames() = default;
    void seed(std::uint32_t value) { generator_.seed(value); }

    // Two numbers of 0..32767 written in decimal one behind the other, cut to eight digits.
    std::string draw();

private:
    std::minstd_rand generator_;
};

// Creates an empty file `<directory>/<digits><extension>` (mode 0600) that did not exist before
// and returns its path. The caller opens it for writing (truncating) when it fills it.
platform::Result<std::string> append_random_name(WorkNames& names, std::string_view directory,
                                                 std::string_view extension);

// Creates a new empty directory `<directory>/<digits>` (mode 0700) and returns its path.
platform::Result<std::string> make_random_directory(WorkNames& names, std::string_view directory);

}  // namespace engine
