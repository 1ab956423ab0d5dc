// The mail of the debug archive: its recipients and the command line of the mail sender.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace debugcollector {

// The recipients after a Yes to support: ",", then the support address appended, or the
// address alone when there were none.
std::string with_support(std::string recipients, std::string_view support);

// The mail sender's log file: report.log in ReportDirectory, or in the collector's directory
// when ReportDirectory is empty or names no directory.
std::string mail_log_path(std::string_view report_directory, std::string_view collector_dir);

// The argument vector of the mail sender: sender, recipient list, subject, no body file, log
// file, file to attach. Each is one element, so no value can add or shift an argument.
std::vector<std::string> mail_command(const std::string& program, std::string_view local_domain,
                                      const std::string& recipients, const std::string& log_path,
                                      const std::string& archive);

}  // namespace debugcollector
