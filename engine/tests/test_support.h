// Small helpers of the engine tests: a temporary directory, raw file access, and a wait for the
// clock to leave the tick of a file's last change.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <cstdlib>
#include <utility>

#include "platform/tests/temp_dir.h"

namespace engine::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vh-engine-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

inline void write_raw(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// The report-log lines of one message: from its "Processing" line to the next message's; "" when
// the log names no such message.
inline std::string report_section(const std::string& log, const std::string& message) {
    std::size_t start = log.find("Processing " + message + ".MSG\r\n");
    if (start == std::string::npos) return {};
    std::size_t end = log.find("\r\nProcessing ", start + 1);
    return log.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
}

// The shipped warning template of a warning section (the file the set-up names for it).
inline std::string shipped_template(std::string_view section) {
    static const std::pair<std::string_view, std::string_view> kTemplates[] = {
        {"VirusWarningToSender", "virwarn.snd"},
        {"VirusWarningToRecipient", "virwarn.rec"},
        {"VirusWarningToAdmin", "virwarn.adm"},
        {"AttachmentRemovedWarningToSender", "attrem.snd"},
        {"AttachmentRemovedWarningToRecipient", "attrem.rec"},
        {"AttachmentRemovedWarningToAdmin", "attrem.adm"},
        {"ReservedAttachmentWarningToRecipient", "attres.rec"},
        {"ReservedAttachmentWarningToAdmin", "attres.adm"},
        {"ContentWarningToSender", "conwarn.snd"},
        {"ContentWarningToRecipient", "conwarn.rec"},
        {"ContentWarningToAdmin", "conwarn.adm"},
        {"UpdatedMessageToAdmin", "update.adm"},
    };
    for (const auto& [name, file] : kTemplates)
        if (name == section) return std::string(file);
    throw std::invalid_argument("no shipped template for " + std::string(section));
}

// Waits until the clock has left the tick of the file's last change, so that the engine's copy of
// the file is one that only a stat can find out of date.
using platform::testing::wait_past_last_change;

// Shows control characters so that a failing comparison of line ends can be read.
inline std::string visible(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

}  // namespace engine::testing
