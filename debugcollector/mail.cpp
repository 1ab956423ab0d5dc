#include "debugcollector/mail.h"

#include "platform/files.h"

namespace debugcollector {

std::string with_support(std::string recipients, std::string_view support) {
    if (!recipients.empty()) recipients += ',';
    recipients += support;
    return recipients;
}

std::string mail_log_path(std::string_view report_directory, std::string_view collector_dir) {
    const bool usable = !report_directory.empty() && platform::is_directory(report_directory);
    return platform::join_path(usable ? report_directory : collector_dir, "report.log");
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
