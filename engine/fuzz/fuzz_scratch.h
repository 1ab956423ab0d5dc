// What the engine's fuzz targets share: the check that stops a run, and the scratch directory
// made once per process, with the console (the engine reports there) sent to /dev/null.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace engine::fuzz {

// A broken property is a crash the fuzzer keeps.
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        __builtin_trap();
    }
}

// A new directory under the system's temporary one, named from `pattern` (ending in XXXXXX),
// removed with everything in it when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const char* pattern) {
        std::string dir = (std::filesystem::temp_directory_path() / pattern).string();
        if (!::mkdtemp(dir.data())) std::abort();
        root = dir;
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string root;
};

}  // namespace engine::fuzz
