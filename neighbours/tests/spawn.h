// Test support: temporary directories and programs run to their end with their output caught.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace neighbours_test {

struct Finished {
    int code = -1;  // exit code, 128 + signal number for a signal, -1 when it did not start
    std::string out, err;
};

// Runs `argv` (argv[0] a path) with stdin from /dev/null and waits for it.
Finished run(const std::vector<std::string>& argv);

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
