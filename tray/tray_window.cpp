#include "tray/tray_window.h"

#include <QCursor>
#include <cstdio>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/qt/text.h"
#include "tray/bounds.h"
#include "tray/dispatcher_control.h"

namespace tray {
namespace {

constexpr std::string_view kOwnLock = "belvane.lck";

}  // namespace

TrayWindow::TrayWindow(TrayContext context, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      home_(context_.program_dir),
      log_(*context_.boxes, context_.program_dir),
      menu_(build_popup_menu(this)),
      Ico_([this] { IcoTimer(); }, context_.intervals.icon_ms, false),
      version_(home_, log_, *context_.launcher, context_.intervals),
      pop3_(home_, log_, *context_.launcher, *context_.boxes, *context_.dns, context_.intervals) {
    setObjectName("Form1");
    // Every document the tray hands to the desktop's opener is a log: one the opener starts for
    // and then fails to open is shown in the tray's own window.
    context_.launcher->on_open_failed = [this](const std::string& target,
                                               const platform::Error& why) {
        if (!log_windows_.opener_failed(target))
            context_.boxes->error(kErrorTitle, "Cannot open " + target + ": " + why.text);
    };
    connect(menu_.PopupMenu, &QMenu::aboutToShow, this, [this] { PopupMenuPopup(); });
    const std::pair<QAction*, void (TrayWindow::*)()> handlers[] = {
        {menu_.VarnholtAdministrator1, &TrayWindow::VarnholtAdministrator1Click},
        {menu_.VarnholtUpdate1, &TrayWindow::VarnholtUpdate1Click},
        {menu_.MailDorvikano1, &TrayWindow::MailDorvikano1Click},
        {menu_.ViewVarnholtLogs1, &TrayWindow::ViewVarnholtLogs1Click},
        {menu_.ViewVeredorlog, &TrayWindow::ViewVeredorlogClick},
        {menu_.ViewFTPLog1, &TrayWindow::ViewFTPLog1Click},
        {menu_.InstallVarnholtasservice1, &TrayWindow::InstallVarnholtasservice1Click},
        {menu_.StopVarnholtService1, &TrayWindow::StopVarnholtService1Click},
        {menu_.Varnholtdisable, &TrayWindow::VarnholtdisableClick},
        {menu_.exit1, &TrayWindow::exit1Click},
    };
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this, [this, handler = handler] { (this->*handler)(); });
    connect(menu_.DownloadMails1, &QAction::triggered, this, [this] { pop3_.DownloadMails1Click(); });
}

TrayWindow::~TrayWindow() { context_.launcher->on_open_failed = nullptr; }

void TrayWindow::FormCreate() {
    auto lock = platform::LockFile::acquire(home_.path(kOwnLock));
    if (!lock) {
        // Another tray controller runs: end without a word and without entering the loop.
        end_program();
        return;
    }
    lock_.emplace(std::move(lock.value()));

    platform_id_ = context_.platform->isitnt();
    for (QAction* item : {menu_.InstallVarnholtasservice1, menu_.StopVarnholtService1}) {
        item->setVisible(true);
        item->setEnabled(true);
    }
    readini();

    UM_UPDATENOW_ = platform::messages::register_message("UM_UPDATENOW");
    UM_VARNHOLTENABLED_ = platform::messages::register_message("UM_VARNHOLTENABLED");
    UM_VARNHOLTDISABLED_ = platform::messages::register_message("UM_VARNHOLTDISABLED");
    auto listener =
        MessageListener::open([this](const std::string& name) { on_registered_message(name); });
    if (listener)
        listener_ = std::move(listener.value());
    else
        std::fprintf(stderr, "Belvane.exe: no registered messages: %s\n",
                     listener.error().text.c_str());

    // The window stays hidden. A 95-family process would register as a service process and
    // hook the application window here; this platform has neither, so both families keep the
    // NT path.
    connect(context_.icon, &TrayIcon::mouse, this, [this](TrayMouse e) { FormMouseMove(e); });
    connect(context_.session_end, &SessionEnd::queryEndSession, this,
            [this](bool logoff) { FormQueryEndSession(logoff); });
    connect(context_.session_end, &SessionEnd::endSession, this, [this] { end_session(); });

    Ico_.set_enabled(true);
    version_.UpdateTimer();
}

void TrayWindow::readini() {
    refresh_autodownload();
    report_directory_ = home_.read("General", "ReportDirectory");
    log_.set_directory(log_directory(home_.dir(), home_.read("Config", "Logfilepath")));
    version_.set_proxy_valid(true);
    version_.clear_date_format_flag();
    if (home_.read("Config", "ConnectViaProxy", "0") == "1")
        version_.set_proxy_valid(check_proxy_settings());
}

// The start-up checks of the HTTP proxy, in order, each failure logged; true when all pass.
bool TrayWindow::check_proxy_settings() {
    const std::string server = home_.read("HTTP", "HTTPProxyserver");
    const std::string port = home_.read("HTTP", "HTTPProxyPort");
    const std::string user = home_.read("HTTP", "HTTPProxyUsername");
    const std::string password = home_.read("HTTP", "HTTPProxyPassword");
    bool valid = true;
    auto fail = [&](std::string_view line) {
        updatelog(line);
        valid = false;
    };
    if (server.empty()) fail("Invalid proxy address specified...");
    if (port.empty()) fail("Invalid proxy port specified...");
    if (!user.empty() && password.empty()) fail("Invalid proxy password specified...");
    if (user.empty() && !password.empty()) fail("Invalid proxy username specified..");
    const auto number = read_integer(port);
    if (!number || *number < 1 || *number > 65535) fail("Invalid proxy port specified...");
    return valid;
}

void TrayWindow::refresh_autodownload() {
    const bool on = home_.read("Config", "Automaticdownload", "0") == "1";
    menu_.autodownload->setText(on ? "AutoDownload is Enabled" : "AutoDownload is Disabled");
}

void TrayWindow::IcoTimer() {
    icon_ = dispatcher_runs(home_) ? IconName::MAINICON : IconName::XDISABLE;
    if (context_.icon->add(icon_, platform::qt::to_qstring(kTip))) Ico_.set_enabled(false);
}

void TrayWindow::FormMouseMove(TrayMouse event) {
    switch (event) {
        case TrayMouse::RightButtonUp:
            popup_right_aligned(menu_.PopupMenu, QCursor::pos());
            break;
        case TrayMouse::LeftDoubleClick:
            VarnholtAdministrator1Click();
            break;
        case TrayMouse::Other:
            break;
    }
}

void TrayWindow::show_icon(IconName icon) {
    icon_ = icon;
    context_.icon->modify(icon_);
}

void TrayWindow::on_registered_message(const std::string& name) {
    const unsigned message = platform::messages::register_message(name);
    if (message == UM_UPDATENOW_) {
        version_.update_now();
    } else if (message == UM_VARNHOLTENABLED_) {
        if (dispatcher_runs(home_)) show_icon(IconName::MAINICON);
    } else if (message == UM_VARNHOLTDISABLED_) {
        if (!dispatcher_runs(home_)) show_icon(IconName::XDISABLE);
    }
}

void TrayWindow::make_stop_request() {
    if (auto made = tray::make_stop_request(home_); !made) updatelog(made.error().text);
}

void TrayWindow::wait_for_dispatcher_end(int step_ms) {
    if (!tray::wait_for_dispatcher_end(home_, std::chrono::milliseconds(step_ms),
                                       std::chrono::milliseconds(context_.intervals.stop_wait_limit_ms)))
        updatelog("Timed out waiting for Varnholt to stop.");
}

void TrayWindow::destroyinstance() {
    // The log is opened and closed for every line: nothing stays open to close here.
}

void TrayWindow::end_program() {
    version_.release();
    version_.stop();
    pop3_.stop();
    Ico_.set_enabled(false);
    context_.icon->remove();
    context_.loop->terminate(0);
}

}  // namespace tray
