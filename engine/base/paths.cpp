#include "engine/base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/profile.h"
#include "platform/textstream.h"

namespace engine {

namespace {

bool has_wildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

platform::Status missing(std::string_view path) {
    return platform::Error::from_errno(std::string(path), ENOENT);
}

}  // namespace

std::string to_short_path(std::string_view path) { return std::string(path); }

platform::Status set_normal_attributes(std::string_view path) {
    return platform::set_normal_attributes(path);
}

platform::Status write_ini(std::string_view section, std::string_view key,
                           std::optional<std::string_view> value, std::string_view file) {
    // The profile layer caches nothing, so the key is on disk when the write returns.
    return platform::profile::write(file, section, key, value);
}

std::string with_queue_extension(std::string_view claimed_path, std::string_view extension) {
    return std::string(claimed_path.substr(0, claimed_path.size() < 3 ? 0 : claimed_path.size() - 3))
        .append(extension);
}

std::string beside_claimed_file(std::string_view claimed_path, std::string_view extension) {
    const std::size_t name = claimed_path.size() - platform::file_name_part(claimed_path).size();
    const std::size_t dot = claimed_path.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot >= name;
    const std::size_t end = has_extension ? dot : claimed_path.size();
    return std::string(claimed_path.substr(0, end)).append(extension);
}

std::optional<std::string> claimed_file_beside(std::string_view directory,
                                               std::string_view beside) {
    const std::size_t dot = beside.rfind('.');
    const std::string candidate =
        platform::join_path(directory, std::string(beside.substr(0, dot)) + ".MS_");
    const std::string found = platform::resolve(candidate);
    if (!platform::is_regular_file(found)) return std::nullopt;
    return platform::join_path(directory, platform::file_name_part(found));
}

std::string directory_of(std::string_view path) {
    std::size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

platform::Status sync_directory_of(const std::string& path) {
    const std::string parent = directory_of(path);
    const char* dir = parent.empty() ? "." : parent.c_str();
    platform::UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        return platform::Error::from_errno("cannot sync " + std::string(dir));
    return {};
}

std::optional<std::uint64_t> file_exists_size(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::size_t cut = path.rfind('/');
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (!has_wildcard(name)) {
        // A file that has a size exists; only a name without one (a dangling link) needs a look
        // of its own.
        if (auto size = platform::file_size(path)) return size;
        if (!platform::exists(path)) return std::nullopt;
        return 0;
    }
    std::string_view dir = cut == std::string_view::npos ? std::string_view(".")
                                                         : path.substr(0, cut == 0 ? 1 : cut);
    auto entries = platform::find_files(dir, name);
    if (entries.empty()) return std::nullopt;
    return entries.front().size;
}

platform::Result<bool> matching_file_exists(std::string_view directory,
                                            std::string_view pattern) {
    auto listed = platform::list_directory(directory, pattern);
    if (!listed) return listed.error();
    return !listed.value().empty();
}

bool directory_exists(std::string_view path) {
    return !path.empty() && platform::is_directory(path);
}

platform::Status move_file(std::string_view from, std::string_view to) {
    if (from.empty() || to.empty() || !platform::exists(from)) return missing(from);
    return platform::move_replace(from, to);
}

platform::Status delete_file(std::string_view path) {
    if (path.empty()) return missing(path);
    (void)platform::set_normal_attributes(path);
    return platform::remove_file(path);
}

int delete_matching_files(std::string_view directory, std::string_view pattern) {
    int deleted = 0;
    for (const auto& entry : platform::find_files(directory, pattern)) {
        if (entry.is_directory) continue;
        if (delete_file(platform::join_path(directory, entry.name))) ++deleted;
    }
    return deleted;
}

platform::Status delete_work_file(std::string_view path) {
    if (path.empty()) return missing(path);
    const platform::OwnPath own(path);
    // An unlink needs no write permission on the file: only a file that stays is made writable,
    // which leaves it as clearing the attribute before the delete would.
    platform::Status removed = platform::remove_file(own);
    if (!removed) (void)platform::set_normal_attributes(own);
    return removed;
}

void sweep_work_directory(std::string_view directory,
                          std::initializer_list<std::string_view> patterns) {
    const platform::OwnPath dir(platform::resolve(directory.empty() ? "." : directory));
    for (const auto& entry : platform::find_files(dir, "*")) {
        const std::string path = platform::join_path(dir.path, entry.name);
        if (entry.is_directory) {
            if (!entry.name.starts_with('.')) (void)platform::remove_directory(path);
            continue;
        }
        for (std::string_view pattern : patterns)
            if (platform::wildcard_match(pattern, entry.name)) {
                (void)delete_work_file(path);
                break;
            }
    }
}

std::vector<std::string> remove_stray_entries(std::string_view work_dir,
                                              const std::function<bool(const std::string&)>& ours) {
    std::vector<std::string> removed;
    auto listed = platform::list_directory(work_dir, "*");
    if (!listed) return removed;
    for (const auto& entry : listed.value()) {
        if ((entry.is_directory && entry.name.starts_with('.')) || ours(entry.name)) continue;
        const std::string path = platform::join_path(work_dir, entry.name);
        std::error_code error;
        // A symbolic link is removed, never followed.
        std::filesystem::remove_all(path, error);
        removed.push_back(error ? entry.name + " (" + error.message() + ")" : entry.name);
    }
    return removed;
}

platform::Status remove_left_subdirectories(std::string_view directory) {
    auto listed = platform::list_directory(directory, "*", true);
    if (!listed) return listed.error();
    for (const auto& entry : listed.value()) {
        if (!entry.is_directory || entry.name.starts_with('.')) continue;
        const std::string path = platform::join_path(directory, entry.name);
        std::error_code error;
        // A symbolic link is removed, never followed.
        std::filesystem::remove_all(path, error);
        if (error) return platform::Error::from_errno("cannot remove " + path, error.value());
    }
    return {};
}

platform::Status create_empty_file(std::string_view path) {
    // An empty file of that name is opened for writing and closed, as the stream's open leaves
    // an empty file (untruncated, its times as they were), found by the one look.
    struct stat status {};
    const platform::ResolvedPath found = platform::resolve_and_stat(path, status);
    if (found.error == 0 && S_ISREG(status.st_mode) && status.st_size == 0) {
        platform::UniqueFd touched(::open(found.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!touched.valid()) return platform::Error::from_errno(std::string(path));
        return {};
    }
    auto stream = platform::TextStream::open(path, platform::TextStream::Mode::Write, true);
    if (!stream) return stream.error();
    if (!stream->close()) return platform::Error::from_errno(std::string(path));
    return {};
}

}  // namespace engine
