// VereDor.log, the tray controller's log: one line per call, "dd-mmm-yyyy hh:mm:ss text", in
// the log directory ([Config] LogFilePath, else the program directory).
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/qt/message_boxes.h"

namespace tray {

// The line without its line end: local date and time, one blank, the text.
std::string log_line(const platform::LocalTime& time, std::string_view text);

// The directory a log setting names; the program directory when it is empty or names no
// existing directory.
std::string log_directory(const std::string& program_dir, std::string_view setting);

class VereDorLog {
public:
    VereDorLog(platform::qt::MessageBoxes& boxes, std::string directory)
        : boxes_(boxes), directory_(std::move(directory)) {}

    void set_directory(std::string directory) { directory_ = std::move(directory); }
    const std::string& directory() const { return directory_; }
    std::string file() const;

    // Appends the line, the file created when missing and closed again. When it can be neither
    // opened nor created, the box "Cannot access VereDOR.log" is shown and the line dropped.
    void updatelog(std::string_view text);

private:
    platform::qt::MessageBoxes& boxes_;
    std::string directory_;
};

}  // namespace tray
