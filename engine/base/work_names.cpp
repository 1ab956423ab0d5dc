#include "engine/base/work_names.h"

#include <cerrno>
#include <unistd.h>

#include "engine/base/bounds.h"
#include "platform/files.h"

namespace engine {

using platform::Error;
using platform::OwnPath;
using platform::Result;
using platform::Status;

std::string WorkNames::draw() {
    std::uniform_int_distribution<int> number(0, bounds::kRandomMax);
    std::string digits = std::to_string(number(generator_)) + std::to_string(number(generator_));
    if (digits.size() > bounds::kRandomDigits) digits.resize(bounds::kRandomDigits);
    return digits;
}

namespace {

// Draws names until `create` makes one that did not exist; any error but a clash ends the tries.
// `create` returns the error of its call (errno EEXIST for a taken name).
template <class Made, class Create>
Result<Made> reserve(WorkNames& names, std::string_view directory, std::string_view extension,
                     Create create) {
    std::string dir(directory.empty() ? std::string_view(".") : directory);
    bool resolved = false;
    for (int attempt = 0; attempt < bounds::kRandomNameAttempts; ++attempt) {
        // The work directory is the engine's own and holds only names it made itself, in one
        // spelling: the exclusive create alone tells a free name from a taken one.
        const std::string name = names.draw() + std::string(extension);
        std::string path = platform::join_path(dir, name);
        auto made = create(path);
        if (!made && made.error().code == ENOENT && !resolved) {
            // The directory is not there under this spelling: it may be under another one.
            resolved = true;
            std::string on_disk = platform::resolve(dir);
            if (on_disk != dir) {
                dir = std::move(on_disk);
                path = platform::join_path(dir, name);
                made = create(path);
            }
        }
        if (made) {
            names.note_made(name);
            return std::move(made).value();
        }
        if (made.error().code != EEXIST) return Error::from_errno(path, made.error().code);
    }
    return Error::from_errno(dir + ": no free work-file name", EEXIST);
}

}  // namespace

Result<ReservedFile> reserve_work_file(WorkNames& names, std::string_view directory,
                                       std::string_view extension) {
    return reserve<ReservedFile>(
        names, directory, extension, [](const std::string& path) -> Result<ReservedFile> {
            auto fd = platform::create_new_file(OwnPath(path), bounds::kWorkFileMode);
            if (!fd) return fd.error();
            return ReservedFile{path, std::move(fd).value()};
        });
}

Result<std::string> append_random_name(WorkNames& names, std::string_view directory,
                                       std::string_view extension) {
    auto reserved = reserve_work_file(names, directory, extension);
    if (!reserved) return reserved.error();
    return std::move(reserved.value().path);
}

Result<std::string> make_random_directory(WorkNames& names, std::string_view directory) {
    return reserve<std::string>(names, directory, {},
                                [](const std::string& path) -> Result<std::string> {
                                    Status made = platform::make_directory(OwnPath(path),
                                                                           bounds::kWorkDirMode);
                                    if (!made) return made.error();
                                    return path;
                                });
}

}  // namespace engine
