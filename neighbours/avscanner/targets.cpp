#include "neighbours/avscanner/targets.h"

#include <cerrno>

#include "platform/files.h"

namespace avscanner {

platform::Result<std::vector<std::string>> files_to_scan(const std::string& target) {
    if (platform::is_regular_file(target)) return std::vector<std::string>{target};
    if (!platform::is_directory(target))
        return platform::Error{ENOENT, target + ": no such file or directory"};
    std::vector<std::string> files;
    for (const platform::DirEntry& entry : platform::find_files(target, "*")) {
        if (entry.is_directory) continue;
        std::string path = platform::join_path(target, entry.name);
        if (platform::is_regular_file(path)) files.push_back(std::move(path));
    }
    return files;
}

}  // namespace avscanner
