#include "debugcollector/mail.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "debugcollector/bounds.h"
#include "platform/files.h"

namespace debugcollector {

std::string with_support(std::string recipients, std::string_view support) {
    if (!recipients.empty()) recipients += ',';
    recipients += support;
    return recipients;
}

std::string mail_log_path(std::string_view report_directory, std::string_view collector_dir,
                          std::string_view run_dir) {
    const bool usable = !report_directory.empty() && platform::is_directory(report_directory);
    std::string log = platform::join_path(usable ? report_directory : collector_dir, "report.log");
    struct stat st {};
    if (::lstat(platform::resolve(log).c_str(), &st) != 0) {
        if (errno == ENOENT) return log;  // the mail sender makes it
    } else if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1) {
        return log;
    }
    return platform::join_path(run_dir, "report.log");
}

namespace {

constexpr std::string_view kRunDirectoryPrefix = "Dorvikan-";

// Removes a directory an earlier run made, with the files in it (it holds no directory).
void remove_run_directory(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* dir = ::fdopendir(fd)) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view entry = e->d_name;
            if (entry != "." && entry != "..") ::unlinkat(fd, e->d_name, 0);
        }
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The directories of earlier runs of our user whose mail went out long ago.
void remove_old_run_directories(const std::string& tmp) {
    const int parent = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    DIR* dir = ::fdopendir(parent);
    if (!dir) {
        ::close(parent);
        return;
    }
    const std::time_t before = std::time(nullptr) - kRunDirectoryLifetimeSeconds;
    std::vector<std::string> old;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (!std::string_view(e->d_name).starts_with(kRunDirectoryPrefix) ||
            ::fstatat(parent, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && st.st_mtime < before)
            old.emplace_back(e->d_name);
    }
    for (const std::string& name : old) remove_run_directory(parent, name.c_str());
    ::closedir(dir);
}

}  // namespace

platform::Result<std::string> make_run_directory() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    remove_old_run_directories(base);
    std::string pattern = platform::join_path(base, std::string(kRunDirectoryPrefix) + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr)
        return platform::Error::from_errno("cannot make a directory of the run's own (" + pattern + ")",
                                           errno);
    return pattern;
}

std::vector<std::string> mail_command(const std::string& program, std::string_view local_domain,
                                      const std::string& recipients, const std::string& log_path,
                                      const std::string& archive) {
    const std::string domain(local_domain);
    return {program,
            "postmaster@" + domain,
            recipients,
            "Varnholt Debug files from " + domain,
            "",
            log_path,
            archive};
}

}  // namespace debugcollector
