// Work-file names: two to eight random decimal digits in a directory. Every name is reserved by
// an exclusive create at the moment it is drawn, and drawn again on a clash, so two work files
// never share a name and nothing else can slip a file in under a name the engine will use.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace engine {

// The run's generator of work-file digits, seeded once at start-up.
class WorkNames {
public:
    WorkNames() = default;
    void seed(std::uint32_t value) { generator_.seed(value); }

    // Two numbers of 0..32767 written in decimal one behind the other, cut to eight digits.
    std::string draw();

    // The names reserved since the message began, so that the work directory's entries that
    // no step of the message made can be told from its own.
    void begin_message() { made_.clear(); }
    void note_made(std::string name) { made_.insert(std::move(name)); }
    bool made(const std::string& name) const { return made_.count(name) > 0; }

private:
    std::minstd_rand generator_;
    std::unordered_set<std::string> made_;
};

// A work file just reserved: its path, spelled as on disk, and the descriptor of the exclusive
// create that made it (open for writing, the file empty). Its writer adopts the descriptor in
// place of opening the path again.
struct ReservedFile {
    std::string path;
    platform::UniqueFd fd;
};

// Creates an empty file `<directory>/<digits><extension>` (mode 0600) that did not exist before.
// The directory is taken as spelled, and looked up without case only when it does not exist so.
platform::Result<ReservedFile> reserve_work_file(WorkNames& names, std::string_view directory,
                                                 std::string_view extension);

// The same for a work file that something else fills or replaces by its path: only the path is
// kept, the reservation's descriptor is closed.
platform::Result<std::string> append_random_name(WorkNames& names, std::string_view directory,
                                                 std::string_view extension);

// Creates a new empty directory `<directory>/<digits>` (mode 0700) and returns its path.
platform::Result<std::string> make_random_directory(WorkNames& names, std::string_view directory);

}  // namespace engine
