// The scan report: printed on standard output and, with "/WA=", appended to the report file in
// text mode (CR LF line ends). A report opens with a line whose first byte is 0xFE; each finding
// is one "<path><TAB><status>" line whose status names the virus as its last word:
//   infected: <virus>                  found, left in place
//   deleted: infected <virus>          found and deleted ("/E")
//   infected, delete failed: <virus>   found, "/E" could not delete it
//   not scanned: <why>                 the file could not be scanned whole: a limit of the scan
//                                      library ("file size limit exceeded") or its error
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/textstream.h"

namespace avscanner {

// First byte of the line that opens a report; readers skip everything before it.
inline constexpr char kReportHeaderByte = '\xFE';

class Report {
public:
    // Opens `path` for appending (created when missing) through the case-insensitive layer;
    // without a path the report goes to standard output only.
    static platform::Result<Report> open(const std::optional<std::string>& path);

    // One line; false when the report file could not be written.
    bool line(std::string_view text);
    bool close();

private:
    explicit Report(std::optional<platform::TextStream> file) : file_(std::move(file)) {}
    std::optional<platform::TextStream> file_;
};

// The text with control characters replaced by '?', so that it stays on one report line.
std::string printable(std::string_view text);

// "<path><TAB><status>", with control characters in either replaced by '?', so that a file name
// can never start a line of its own in the report.
std::string finding_line(std::string_view path, std::string_view status);

// A virus name as one word: blanks and control characters become '_'.
std::string one_word(std::string_view name);

}  // namespace avscanner
