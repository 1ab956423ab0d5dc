#include "downloader/download_log.h"

#include "downloader/bounds.h"
#include "platform/files.h"
#include "platform/textstream.h"

namespace downloader {

void DownloadLog::set_directory(std::string_view dir) {
    path_ = platform::resolve(platform::join_path(dir, "Download.log"));
}

bool DownloadLog::append(std::string_view line) const {
    auto stream = platform::TextStream::open(path_, platform::TextStream::Mode::Append, true);
    if (!stream) return false;
    std::string bytes(line);
    bytes += "\r\n";
    stream->write(bytes);
    stream->close();
    return true;
}

std::string rule(char c) { return std::string(kRuleWidth, c); }

}  // namespace downloader
