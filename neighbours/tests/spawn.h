// Test support: temporary directories and programs run to their end with their output caught.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace neighbours_test {

struct Finished {
    int code = -1;  // exit code, 128 + signal number for a signal, -1 when it did not start
    std::string out, err;
};

// Runs `argv` (argv[0] a path) with stdin from /dev/null and waits for it.
Finished run(const std::vector<std::string>& argv);

// A program started for a test and left running; killed at the end of its scope unless it
// has ended, so that a failed check never leaves it behind.
class Started {
public:
    explicit Started(const std::vector<std::string>& argv);
    ~Started();
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    bool ok() const { return child_.has_value(); }
    const std::string& error() const { return error_; }
    int wait();  // its exit code

private:
    std::optional<platform::Child> child_;
    std::optional<int> code_;
    std::string error_;
};

// A fresh directory below the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Names of the directory's entries, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

// True when `text` has a LF without a CR before it.
bool has_bare_lf(const std::string& text);

// The program of the staged program directory.
std::filesystem::path staged(const std::string& name);

}  // namespace neighbours_test
