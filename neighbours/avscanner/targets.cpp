#include "neighbours/avscanner/targets.h"

#include <cerrno>

#include "platform/files.h"

namespace avscanner {

platform::Result<std::vector<std::string>> files_to_scan(const std::string& target) {
    if (platform::is_regular_file(target)) return std::vector<std::string>{target};
    if (!platform::is_directory(target))
        return platform::Error{ENOENT, target + ": no such file or directory"};
    // A directory that cannot be read is no empty one: its files were not scanned.
    auto listed = platform::list_directory(target, "*");
    if (!listed) return listed.error();
    std::vector<std::string> files;
    for (const platform::DirEntry& entry : listed.value()) {
        if (entry.is_directory) continue;
        std::string path = platform::join_path(target, entry.name);
        if (platform::is_regular_file(path)) files.push_back(std::move(path));
    }
    return files;
}

}  // namespace avscanner
