#include "downloader/download_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <climits>

#include "downloader/bounds.h"
#include "downloader/copy_run.h"
#include "downloader/datetime.h"
#include "downloader/finisher.h"
#include "downloader/ftp_run.h"
#include "downloader/http_run.h"
#include "downloader/icon.h"
#include "downloader/text_util.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/profile.h"
#include "platform/qt/text.h"

namespace downloader {
namespace {

QLabel* make_label(QWidget* parent, const char* name, const char* text, QRect where,
                   bool visible) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(where);
    label->setVisible(visible);
    return label;
}

bool automatic_argument(std::string_view arg) { return arg == "/a" || arg == "/A"; }

}  // namespace

DownloadWindow::DownloadWindow(ProgramContext context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      context_(std::move(context)),
      finisher_([this] { finisher_tick(); }, context_.intervals.finisher_ms, false),
      timeout_([this] { timeoutTimer(); }, context_.intervals.watchdog_ms, true) {
    setObjectName("Form1");
    setWindowTitle("Varnholt FTP Update ");
    setWindowIcon(downloader_icon());
    automatic_ = !context_.arguments.empty() && automatic_argument(context_.arguments[0]);
    setFixedSize(kClientWidth, kClientHeight);

    status_label = make_label(this, "Label3", "", {8, 6, 312, 16}, true);
    Source = make_label(this, "Source", "", {8, 22, 312, 16}, false);
    to_caption = make_label(this, "Label2", "To: ", {8, 38, 28, 16}, false);
    Destination = make_label(this, "Destination", "", {36, 38, 160, 16}, true);
    size_caption = make_label(this, "Label1", "Size: ", {200, 38, 36, 16}, false);
    size = make_label(this, "size", "", {236, 38, 84, 16}, true);
    lastupdated = make_label(this, "lastupdated", "", {8, 80, 220, 14}, true);
    QFont small = lastupdated->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    lastupdated->setFont(small);

    gauge = new QProgressBar(this);
    gauge->setObjectName("Gauge1");
    gauge->setGeometry(8, 56, 312, 18);
    gauge->setRange(0, 1);
    gauge->setValue(0);
    gauge->setEnabled(false);

    exit_button = new QPushButton("Exit", this);
    exit_button->setObjectName("Button1");
    exit_button->setGeometry(244, 76, 76, 20);
    connect(exit_button, &QPushButton::clicked, this, [this] { exit_click(); });
    setWindowState(Qt::WindowMinimized);
}

DownloadWindow::~DownloadWindow() = default;

std::string DownloadWindow::ini_file() const {
    return platform::resolve(platform::join_path(context_.program_dir, "VARNHOLT.INI"));
}
std::string DownloadWindow::listing_file() const {
    return platform::join_path(context_.program_dir, "filelist.lst");
}
std::string DownloadWindow::semaphore_file() const {
    return platform::join_path(context_.program_dir, "download.sem");
}

void DownloadWindow::closeEvent(QCloseEvent* event) {
    // The close box and Alt+F4 do what Exit does; the window goes when the run has ended.
    event->ignore();
    exit_click();
}

void DownloadWindow::FormCreate() {
    auto lock = platform::LockFile::acquire(platform::join_path(context_.program_dir, "download.lck"));
    if (!lock) {
        freemem();
        context_.loop->terminate();
        return;
    }
    lock_.emplace(std::move(lock.value()));
    state.aborted = false;
    state.freed = false;
    Readini();
    setWindowState(Qt::WindowNoState);
    center_on_screen();
    show();
    if (!state.aborted) startdownload();
}

void DownloadWindow::center_on_screen() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void DownloadWindow::Readini() {
    state.success = state.logged_in = state.copying = state.copy_stop = false;
    state.listing_phase = state.resume = false;
    state.entries.clear();

    settings = read_settings(ini_file(), context_.program_dir);
    if (settings.mode == Mode::Http) {
        setWindowTitle("Varnholt HTTP Update");
        state.listing_phase = true;
    }
    log_.set_directory(settings.log_dir);

    if (auto failed = check_settings(settings)) {
        updatelog(failed->log_line);
        if (failed->box_text && !automatic_) {
            box_shown_ = true;
            context_.boxes->error(platform::qt::from_qstring(windowTitle()), *failed->box_text);
        }
        end_program();
        return;
    }

    const auto& args = context_.arguments;
    switch (settings.mode) {
        case Mode::Http:
            write_header("Automatic HTTP-FTP Downloader Ver 1.0");
            break;
        case Mode::Ftp:
            write_header("Automatic FTP Downloader Ver 1.0");
            if (args.size() == 1)
                write_start_line("FTP session", automatic_argument(args[0]), settings.ftp_host);
            if (toresumedownload(settings.fetched_version, settings.current_version)) {
                state.resume = true;
                setWindowTitle(windowTitle() + " Resuming Download...");
                updatelog("Local version matches remote version. Resuming download...");
            }
            break;
        case Mode::Copy:
            write_start_line("Directory copy session", !args.empty() && automatic_argument(args[0]),
                             "");
            if (settings.source_unc_path.empty()) updatelog("Invalid UNC Path specified");
            break;
        case Mode::None:
            break;
    }

    state.total = state.entries.size();
    state.current = 0;
    if (!settings.fetched_version.empty()) updateinifile("Lastver", "");
    const std::string shown = settings.last_update.empty() ? "Not Available" : settings.last_update;
    set_text(lastupdated, "Last Update: " + shown);
}

void DownloadWindow::write_header(std::string_view program_line) {
    updatelog(rule('*'));
    updatelog(std::string(program_line) + std::string(kMakersNotice));
    updatelog(rule('-'));
}

void DownloadWindow::write_start_line(std::string_view session, bool automatic,
                                      std::string_view host) {
    updatelog(log_datetime(platform::local_now()) + "  Starting " +
              (automatic ? "Automatic " : "Manual ") + std::string(session) + " to host " +
              platform::to_lower(host));
}

void DownloadWindow::startdownload() {
    if (state.freed) return;
    switch (settings.mode) {
        case Mode::Copy:
            copy_run(*this);
            break;
        case Mode::Http:
            http_ = std::make_unique<HttpRun>(*this);
            http_->start();
            break;
        case Mode::Ftp:
            ftp_ = std::make_unique<FtpRun>(*this);
            ftp_->start();
            break;
        case Mode::None:
            break;
    }
}

void DownloadWindow::exit_click() {
    if (state.copying) return;
    if (!timed_out_) user_exit_ = true;
    state.aborted = true;
    updatelog("Error : User Aborted");
    if (ftp_ && ftp_->control_open()) ftp_->abort_for_exit();
    if (settings.mode == Mode::Copy) {
        state.copy_stop = true;
        enable_finisher();
        return;
    }
    if (http_) http_->abort_for_exit();
    end_program();
}

void DownloadWindow::timeoutTimer() {
    timed_out_ = true;
    updatelog("Ftp session timed out...");
    if (!failure_) failure_ = "Ftp session timed out...";
    exit_click();
}

void DownloadWindow::report_failure() {
    if (automatic_ || user_exit_ || box_shown_ || state.success || !failure_) return;
    box_shown_ = true;
    // The run is over: the next one may start while the box waits for its OK.
    lock_.reset();
    context_.boxes->error(platform::qt::from_qstring(windowTitle()),
                          "The update download failed:\n" + *failure_ +
                              "\n\nDownload.log holds the whole run.");
}

void DownloadWindow::finisher_tick() {
    finisher_.set_enabled(false);
    // A terminate request ends the loop before a pending finisher would run.
    if (context_.loop->terminated()) return;
    if (state.success) {
        const auto failed = finish({ini_file(), semaphore_file(), settings.fetched_version,
                                    settings.temp_dir, settings.dest_dir,
                                    {state.entries, state.present}, state.set_withdrawn},
                                   platform::local_now());
        if (failed) updatelog("Error Occured: " + *failed);
    }
    end_program();
}

void DownloadWindow::updatelog(std::string_view text) {
    // The first line that says an error is what failed; the lines after it follow from it.
    if (!failure_ && text.starts_with("Error")) failure_ = std::string(text);
    if (log_.append(text)) return;
    if (log_failed_) return;  // the box once; the run is ending already
    log_failed_ = true;
    show_message("Cannot access Download.log");
    end_program();
}

void DownloadWindow::updateinifile(std::string_view key, std::string_view value) {
    (void)platform::profile::write(ini_file(), "Config", key, std::string(trim(value)));
}

void DownloadWindow::freemem() {
    if (state.freed) return;
    state.entries.clear();
    state.entries.shrink_to_fit();
    state.present.clear();
    state.present.shrink_to_fit();
    state.freed = true;
}

void DownloadWindow::end_program() {
    freemem();
    finisher_.set_enabled(false);
    timeout_.set_enabled(false);
    context_.loop->terminate();
}

void DownloadWindow::show_message(std::string_view text) {
    // No one waits at an automatic run: what the box would say is in the log.
    if (automatic_) return;
    box_shown_ = true;
    context_.boxes->information(platform::qt::from_qstring(windowTitle()), text);
}

void DownloadWindow::compare_listing() {
    comparefiles(state.entries, settings.temp_dir, settings.dest_dir, &state.present);
    for (const std::string& line :
         not_installed(state.entries, state.present, settings.temp_dir, settings.dest_dir))
        updatelog(line);
}

void DownloadWindow::set_text(QLabel* label, std::string_view text) {
    label->setText(platform::qt::to_qstring(text));
}

void DownloadWindow::set_gauge(std::int64_t maximum, std::int64_t progress) {
    gauge_max_ = std::max<std::int64_t>(maximum, 0);
    set_gauge_progress(progress);
}

void DownloadWindow::add_gauge(std::int64_t bytes) { set_gauge_progress(gauge_value_ + bytes); }

void DownloadWindow::set_gauge_progress(std::int64_t bytes) {
    gauge_value_ = std::max<std::int64_t>(bytes, 0);
    // The bar counts in int: large files move it in steps of `scale` bytes. A range of 0 would
    // make it a busy indicator, so an empty file shows as 0 of 1.
    const std::int64_t scale = gauge_max_ / INT_MAX + 1;
    const int maximum = static_cast<int>(gauge_max_ / scale);
    gauge->setRange(0, std::max(maximum, 1));
    gauge->setValue(static_cast<int>(std::min(gauge_value_, gauge_max_) / scale));
    gauge->repaint();
}

}  // namespace downloader
