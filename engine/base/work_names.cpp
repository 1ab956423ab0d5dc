#include "engine/base/work_names.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/bounds.h"
#include "platform/files.h"

namespace engine {

using platform::Error;
using platform::Result;

std::string WorkNames::draw() {
    std::uniform_int_distribution<int> number(0, bounds::kRandomMax);
    std::string digits = std::to_string(number(generator_)) + std::to_string(number(generator_));
    if (digits.size() > bounds::kRandomDigits) digits.resize(bounds::kRandomDigits);
    return digits;
}

namespace {

// Draws names until `create` makes one that did not exist; any error but a clash ends the tries.
template <class Create>
Result<std::string> reserve(WorkNames& names, std::string_view directory,
                            std::string_view extension, Create create) {
    std::string dir = platform::resolve(directory.empty() ? std::string_view(".") : directory);
    for (int attempt = 0; attempt < bounds::kRandomNameAttempts; ++attempt) {
        // The work directory is the engine's own and holds only names it made itself, in one
        // spelling: the exclusive create alone tells a free name from a taken one.
        std::string path = platform::join_path(dir, names.draw() + std::string(extension));
        if (create(path)) return path;
        if (errno != EEXIST) return Error::from_errno(path);
    }
    return Error::from_errno(dir + ": no free work-file name", EEXIST);
}

}  // namespace

Result<std::string> append_random_name(WorkNames& names, std::string_view directory,
                                       std::string_view extension) {
    return reserve(names, directory, extension, [](const std::string& path) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        bounds::kWorkFileMode);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    });
}

Result<std::string> make_random_directory(WorkNames& names, std::string_view directory) {
    return reserve(names, directory, {}, [](const std::string& path) {
        return ::mkdir(path.c_str(), bounds::kWorkDirMode) == 0;
    });
}

}  // namespace engine
