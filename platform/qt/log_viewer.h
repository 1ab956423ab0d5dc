// The log viewers of the graphical programs: a log goes to the desktop's opener where one works,
// and otherwise into a read-only window of the program's own (LogViewer): monospaced, scrolled to
// the end, with a Refresh, the file's bytes shown as Windows-1252 text.
#pragma once

#include <QDialog>
#include <QPointer>
#include <map>
#include <set>
#include <string>

#include "platform/process.h"

class QPlainTextEdit;

namespace platform::qt {

class Launcher;

// The most of a log the window shows: its end, from the first line end within the last this
// many bytes, with a line at the top that says what was left out.
inline constexpr std::uint64_t kLogViewerMaxBytes = 4 * 1024 * 1024;

class LogViewer : public QDialog {
    Q_OBJECT
public:
    explicit LogViewer(std::string path, QWidget* parent = nullptr);

    const std::string& path() const { return path_; }
    // Reads the file again and scrolls to its end.
    void refresh();
    // What the window shows.
    QString text() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scroll_to_end();

    std::string path_;
    QPlainTextEdit* view_ = nullptr;
};

// The text a viewer shows for the bytes of a log file of `size` bytes whose last `bytes` were
// read (all of it when the sizes agree).
QString log_viewer_text(const std::string& bytes, std::uint64_t size);

// Opens logs and keeps the windows it made, one per file.
class LogWindows {
public:
    LogWindows() = default;
    ~LogWindows();
    LogWindows(const LogWindows&) = delete;
    LogWindows& operator=(const LogWindows&) = delete;

    // Hands `path` to the desktop's opener through `launcher`; when the opener cannot be started,
    // shows it in a window instead.
    void open(Launcher& launcher, const std::string& path, const StartOptions& options = {});
    // For the launcher's report of an opener that started and failed: when `target` is a log
    // handed to the opener here, shows it in a window and gives true.
    bool opener_failed(const std::string& target);
    // Shows `path` in its window (made, or read again and brought to the front).
    LogViewer* show(const std::string& path);

    // The open window of `path`, or none.
    LogViewer* window(const std::string& path) const;

private:
    std::set<std::string> handed_;
    std::map<std::string, QPointer<LogViewer>> windows_;
};

}  // namespace platform::qt
