#include "downloader/update_set.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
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

// A regular file of our own user, as lstat saw it.
bool own_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// One entry of Tempdir against the listing: removed when unlisted, else checked and marked.
std::optional<std::string> settle_entry(const std::string& dir, const std::string& name,
                                        const FoldedNames& listed, std::vector<bool>& found) {
    const std::string path = platform::join_path(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return "cannot look at " + printable(path) + ": " + errno_text(errno);
    }
    if (S_ISDIR(st.st_mode)) return std::nullopt;  // the install takes ordinary files only
    const auto at = listed.position(name);
    if (!at) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return "cannot remove " + printable(path) + ", which the listing does not name: " +
                   errno_text(errno);
        return std::nullopt;
    }
    if (!own_regular(st)) return printable(path) + " is a link or not a regular file of ours";
    const Entry& e = listed.at(*at);
    if (st.st_size != e.size)
        return printable(path) + " holds " + std::to_string(st.st_size) + " bytes, not the " +
               std::to_string(e.size) + " listed";
    found[*at] = true;
    return std::nullopt;
}

bool is_one_of(const Entry& e, const std::vector<Entry>& entries) {
    const std::less<const Entry*> before;
    return !entries.empty() && !before(&e, entries.data()) &&
           before(&e, entries.data() + entries.size());
}

// A listed name Tempdir does not hold: whole only when the size comparison found it unchanged
// in DestDir, or when it is an empty file that no run fetches.
std::optional<std::string> missing_entry(const Entry& e, const ListedSet& listed,
                                         std::string_view dest_dir) {
    if (e.directory) return std::nullopt;
    if (is_one_of(e, listed.present)) {
        if (e.size == 0) return std::nullopt;
        struct stat st {};
        const std::string in_dest = platform::resolve(platform::join_path(dest_dir, e.name));
        if (::lstat(in_dest.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == e.size)
            return std::nullopt;
    }
    return printable(e.name) + " is listed with " + std::to_string(e.size) +
           " bytes but is not in Tempdir";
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

std::optional<std::string> settle_set(const ListedSet& listed, std::string_view temp_dir,
                                      std::string_view dest_dir) {
    const std::string dir = platform::resolve(temp_dir);
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle) return "cannot list " + printable(dir) + ": " + errno_text(errno);
    FoldedNames names;
    names.add(listed.fetched);
    names.add(listed.present);
    names.sort();
    std::vector<bool> found(names.size(), false);
    // The names first, so that removing does not disturb the reading.
    std::vector<std::string> in_temp;
    while (const dirent* d = ::readdir(handle.get())) {
        const std::string_view name = d->d_name;
        if (name != "." && name != "..") in_temp.emplace_back(name);
    }
    for (const std::string& name : in_temp)
        if (auto failed = settle_entry(dir, name, names, found))
            return "The set is not whole: " + *failed;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (auto failed = found[i] ? std::nullopt : missing_entry(names.at(i), listed, dest_dir))
            return "The set is not whole: " + *failed;
    return std::nullopt;
}

std::optional<std::string> announce_set(const ListedSet& listed, std::string_view temp_dir,
                                        std::string_view dest_dir, const std::string& semaphore) {
    if (auto failed = settle_set(listed, temp_dir, dest_dir)) return failed;
    if (platform::Status made = platform::write_file_atomic(semaphore, ""); !made)
        return "cannot create " + printable(semaphore) + ": " + made.error().text;
    return std::nullopt;
}

}  // namespace downloader
