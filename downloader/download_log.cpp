#include "downloader/download_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "downloader/bounds.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace downloader {

void DownloadLog::set_directory(std::string_view dir) {
    path_ = platform::resolve(platform::join_path(dir, "Download.log"));
}

bool DownloadLog::append(std::string_view line) const {
    // As every local file: no link followed, no FIFO waited on, only a regular file of ours.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    platform::UniqueFd fd(::open(path_.c_str(), kFlags, 0644));
    if (!fd.valid()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    std::string bytes(line);
    bytes += "\r\n";
    // A write error once the file is open is not reported.
    (void)platform::write_all(fd.get(), bytes);
    return true;
}

std::string rule(char c) { return std::string(kRuleWidth, c); }

}  // namespace downloader
