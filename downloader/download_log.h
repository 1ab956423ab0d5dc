// Download.log: plain text lines ended by CR LF, appended to and never truncated.
#pragma once

#include <string>
#include <string_view>

namespace downloader {

class DownloadLog {
public:
    void set_directory(std::string_view dir);
    const std::string& path() const { return path_; }
    // Appends the line; false when the log can be neither opened nor created, or is a link, a
    // FIFO or anything but a regular file of ours. A write error once the file is open is not
    // reported.
    bool append(std::string_view line) const;

private:
    std::string path_;
};

// A rule of the log: kRuleWidth times `c`.
std::string rule(char c);

}  // namespace downloader
