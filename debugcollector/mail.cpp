#include "debugcollector/mail.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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

platform::Result<std::string> make_run_directory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = platform::join_path(tmp && *tmp ? tmp : "/tmp", "Dorvikan-XXXXXX");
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
