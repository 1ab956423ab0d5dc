// The downloader's only window (object name Form1), with its controls, its two timers and the
// start-up, Exit, watchdog and finisher handlers. The transfers (FtpRun, HttpRun, copy_run) work
// through the services below.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/download_log.h"
#include "downloader/intervals.h"
#include "downloader/run_state.h"
#include "downloader/settings.h"
#include "platform/lock.h"
#include "platform/qt/event_loop.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/timer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace downloader {

class FtpRun;
class HttpRun;

struct ProgramContext {
    std::string program_dir;             // where the lock, the listing and download.sem live
    std::vector<std::string> arguments;  // the command line after the program name
    platform::qt::MessageBoxes* boxes = nullptr;
    platform::qt::EventLoop* loop = nullptr;
    Intervals intervals{};
};

class DownloadWindow : public QWidget {
    Q_OBJECT
public:
    explicit DownloadWindow(ProgramContext context, QWidget* parent = nullptr);
    ~DownloadWindow() override;

    // The creation handler: lock, settings, window, transfer. Called once, before the loop runs.
    void FormCreate();

    void exit_click();     // Exit, also the close box and Alt+F4
    void timeoutTimer();   // the watchdog
    void finisher_tick();  // the finisher

    // Services of the transfers.
    void updatelog(std::string_view text);
    void updateinifile(std::string_view key, std::string_view value);
    void freemem();
    void end_program();  // releases the lists and asks the application to terminate
    void restart_watchdog() { timeout_.restart(); }
    void enable_finisher() { finisher_.set_enabled(true); }
    // The information box with OK; an automatic run ("/a") shows none, its log says it all.
    void show_message(std::string_view text);
    void set_text(QLabel* label, std::string_view text);
    void set_gauge(std::int64_t maximum, std::int64_t progress);
    void add_gauge(std::int64_t bytes);
    void set_gauge_progress(std::int64_t bytes);
    // The size comparison of the run's listing (comparefiles, the dropped entries kept in
    // state.present), and a log line for each listed file the install will not take.
    void compare_listing();

    const ProgramContext& context() const { return context_; }
    std::string ini_file() const;
    std::string listing_file() const;
    std::string semaphore_file() const;

    // After the loop: a manual run that failed (not ended by the administrator's Exit) ends with
    // a box that quotes the log's line of what failed; an automatic run ("/a") keeps to the log.
    void report_failure();
    // The log's line of what failed, when the run failed.
    const std::optional<std::string>& failure() const { return failure_; }

    RunSettings settings;
    RunState state;

    // The controls; each carries the form's control name as its object name (status_label is
    // Label3, to_caption Label2, size_caption Label1, gauge Gauge1, exit_button Button1).
    QLabel* status_label;
    QLabel* Source;
    QLabel* to_caption;
    QLabel* Destination;
    QLabel* size_caption;
    QLabel* size;
    QLabel* lastupdated;
    QProgressBar* gauge;
    QPushButton* exit_button;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Readini();
    void write_header(std::string_view program_line);
    void write_start_line(std::string_view session, bool automatic, std::string_view host);
    void startdownload();
    void center_on_screen();

    ProgramContext context_;
    platform::qt::Timer finisher_;
    platform::qt::Timer timeout_;
    std::optional<platform::LockFile> lock_;
    DownloadLog log_;
    bool log_failed_ = false;
    bool automatic_ = false;       // started with "/a"
    bool user_exit_ = false;       // ended by Exit, the close box or Alt+F4
    bool timed_out_ = false;       // ended by the watchdog
    bool box_shown_ = false;       // the run has already said why it ended in a box
    std::optional<std::string> failure_;
    std::int64_t gauge_max_ = 0;
    std::int64_t gauge_value_ = 0;
    std::unique_ptr<FtpRun> ftp_;
    std::unique_ptr<HttpRun> http_;
};

}  // namespace downloader
