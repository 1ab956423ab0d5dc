// The one seam for the console's open-file dialog.
//
// The console takes a FileDialogs& and never opens a QFileDialog itself. make_file_dialogs()
// gives the real dialog or, when a test sets one of the two environment variables below, a
// recorder that never opens a window:
//   VARNHOLT_FILEDIALOG_ANSWERS  a file of scripted answers, one path per line; an empty line is
//                                a cancel
//   VARNHOLT_FILEDIALOG_RECORD   a file every dialog is appended to, one line per dialog
// A dialog without a scripted answer left is cancelled.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

#include "platform/result.h"

class QWidget;


namespace console {

// One open-file dialog as the console asks for it. Title, name and filter are 8-bit
// Windows-1252 text; the filter is "description|pattern", entries joined by '|' as well.
struct OpenFileRequest {
    std::string title;
    std::string file_name;  // preset in the name field
    std::string filter;
    bool operator==(const OpenFileRequest&) const = default;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Shows the dialog modally; the path chosen, or "" when it was cancelled.
    virtual std::string open_file(const OpenFileRequest& request) = 0;
};

// The real dialog over QFileDialog. Its patterns match without case.
class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    std::string open_file(const OpenFileRequest& request) override;

private:
    QWidget* parent_;
};

// The recording fake: answers from a script, records every request, never opens a window. With
// a record file each request is also appended to it at once.
class RecordingFileDialogs : public FileDialogs {
public:
    explicit RecordingFileDialogs(std::deque<std::string> answers = {},
                                  std::string record_file = {})
        : answers_(std::move(answers)), record_file_(std::move(record_file)) {}

    std::string open_file(const OpenFileRequest& request) override;
    const std::vector<OpenFileRequest>& shown() const { return shown_; }

private:
    std::deque<std::string> answers_;
    std::string record_file_;
    std::vector<OpenFileRequest> shown_;
};

// The real dialog, or the recorder when VARNHOLT_FILEDIALOG_ANSWERS or VARNHOLT_FILEDIALOG_RECORD
// is set. An answers file that cannot be read is an error.
platform::Result<std::unique_ptr<FileDialogs>> make_file_dialogs(QWidget* parent = nullptr);

// Qt name filters for a "description|pattern" filter: "description (pattern)" with every letter
// of the pattern matched in both cases.
QStringList qt_name_filters(std::string_view filter);

// One line of a record file and back: title, file name and filter separated by TABs; a TAB,
// CR or LF inside a field is written as '?'.
std::string format_record(const OpenFileRequest& request);
std::optional<OpenFileRequest> parse_record(std::string_view line);

// Every request of a record file, in order (for tests of the built program).
std::vector<OpenFileRequest> read_records(std::string_view path);

}  // namespace console
