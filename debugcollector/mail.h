// The mail of the debug archive: its recipients and the command line of the mail sender.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace debugcollector {

// The recipients after a Yes to support: ",", then the support address appended, or the
// address alone when there were none.
std::string with_support(std::string recipients, std::string_view support);

// The mail sender's log file: report.log in ReportDirectory, or in the collector's directory
// when ReportDirectory is empty or names no directory. The mail sender appends to it, so a
// report.log there that is anything but a regular file of our own user with one name (a link
// to a file elsewhere, say) is not handed over: the run's own report.log in `run_dir` is.
std::string mail_log_path(std::string_view report_directory, std::string_view collector_dir,
                          std::string_view run_dir);

// A directory of this run's own below the system's temporary directory (TMPDIR, else /tmp),
// mode 0700, that no one else can write or swap: the archive handed to the mail sender lies
// there. It stays after the run, since the mail sender is not waited for; the directories that
// earlier runs of our user left there more than kRunDirectoryLifetimeSeconds ago go first.
platform::Result<std::string> make_run_directory();

// The argument vector of the mail sender: sender, recipient list, subject, no body file, log
// file, file to attach. Each is one element, so no value can add or shift an argument.
std::vector<std::string> mail_command(const std::string& program, std::string_view local_domain,
                                      const std::string& recipients, const std::string& log_path,
                                      const std::string& archive);

}  // namespace debugcollector
