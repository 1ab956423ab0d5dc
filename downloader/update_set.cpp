#include "downloader/update_set.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "downloader/text_util.h"
#include "platform/files.h"
#include "platform/names.h"

namespace downloader {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The listed sizes by lower-cased name.
std::map<std::string, std::int64_t> by_folded_name(const std::vector<Entry>& listed) {
    std::map<std::string, std::int64_t> out;
    for (const Entry& e : listed) out.emplace(platform::to_lower(e.name), e.size);
    return out;
}

// One entry of Tempdir against the listing: removed when unlisted, else checked.
std::optional<std::string> settle_entry(const std::string& dir, const std::string& name,
                                        const std::map<std::string, std::int64_t>& listed) {
    const std::string path = platform::join_path(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return "cannot look at " + printable(path) + ": " + errno_text(errno);
    }
    if (S_ISDIR(st.st_mode)) return std::nullopt;  // the install takes ordinary files only
    const auto it = listed.find(platform::to_lower(name));
    if (it == listed.end()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return "cannot remove " + printable(path) + ", which the listing does not name: " +
                   errno_text(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return printable(path) + " is a link or not a regular file of ours";
    if (st.st_size != it->second)
        return printable(path) + " holds " + std::to_string(st.st_size) + " bytes, not the " +
               std::to_string(it->second) + " listed";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> withdraw_announcement(const std::string& semaphore, bool& withdrawn) {
    if (withdrawn) return std::nullopt;
    const std::string path = platform::resolve(semaphore);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return "cannot remove " + printable(path) + ": " + errno_text(errno);
    withdrawn = true;
    return std::nullopt;
}

std::optional<std::string> settle_set(const std::vector<Entry>& listed, std::string_view temp_dir) {
    const std::string dir = platform::resolve(temp_dir);
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle) return "cannot list " + printable(dir) + ": " + errno_text(errno);
    const auto sizes = by_folded_name(listed);
    // The names first, so that removing does not disturb the reading.
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(handle.get())) {
        const std::string_view name = d->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    for (const std::string& name : names)
        if (auto failed = settle_entry(dir, name, sizes)) return "The set is not whole: " + *failed;
    return std::nullopt;
}

std::optional<std::string> announce_set(const std::vector<Entry>& listed,
                                        std::string_view temp_dir, const std::string& semaphore) {
    if (auto failed = settle_set(listed, temp_dir)) return failed;
    if (platform::Status made = platform::write_file_atomic(semaphore, ""); !made)
        return "cannot create " + printable(semaphore) + ": " + made.error().text;
    return std::nullopt;
}

}  // namespace downloader
