#include "debugcollector/file_specs.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <unordered_set>

#include "platform/files.h"
#include "platform/names.h"

namespace debugcollector {
namespace {

// The directory made canonical, or nothing when it does not exist.
std::string canonical_directory(std::string_view directory) {
    const std::string resolved = platform::resolve(directory.empty() ? "." : directory);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(resolved.c_str(), nullptr),
                                                     &std::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

std::vector<ArchiveFile> matching_files(std::string_view spec) {
    const auto slash = spec.rfind('/');
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view(".") : spec.substr(0, slash + 1);
    const std::string_view pattern =
        slash == std::string_view::npos ? spec : spec.substr(slash + 1);
    std::vector<ArchiveFile> files;
    if (pattern.empty()) return files;
    const std::string dir = canonical_directory(directory);
    if (dir.empty()) return files;
    for (const platform::DirEntry& e : platform::find_files(dir, pattern)) {
        const std::string path = platform::join_path(dir, e.name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back(ArchiveFile{path, path.substr(1), static_cast<std::uint64_t>(st.st_size),
                                    static_cast<std::int64_t>(st.st_mtime)});
    }
    return files;
}

bool has_matching_file(std::string_view spec) { return !matching_files(spec).empty(); }

std::vector<ArchiveFile> expand_specs(const std::vector<std::string>& specs) {
    std::vector<ArchiveFile> files;
    std::unordered_set<std::string> seen;
    for (const std::string& spec : specs)
        for (ArchiveFile& f : matching_files(spec))
            if (seen.insert(f.path).second) files.push_back(std::move(f));
    return files;
}

bool FileList::contains(std::string_view spec) const {
    for (const std::string& s : specs_)
        if (platform::iequals(s, spec)) return true;
    return false;
}

bool FileList::add(std::string spec) {
    if (contains(spec)) return false;
    specs_.push_back(std::move(spec));
    return true;
}

}  // namespace debugcollector
