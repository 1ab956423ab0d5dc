// The tray controller's hidden window (object name Form1): start-up, the notification icon and
// its menu, the registered messages, the session end, Exit and the log. The two timers of the
// version check and the POP3 fetcher live in VersionCheck and Pop3Timer.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lock.h"
#include "platform/net/dns_probe.h"
#include "platform/qt/event_loop.h"
#include "platform/qt/launcher.h"
#include "platform/qt/log_viewer.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/timer.h"
#include "tray/home.h"
#include "tray/intervals.h"
#include "tray/message_listener.h"
#include "tray/platform_info.h"
#include "tray/pop3_timer.h"
#include "tray/popup_menu.h"
#include "tray/session_end.h"
#include "tray/tray_icon.h"
#include "tray/version_check.h"
#include "tray/veredor_log.h"

namespace tray {

// What the window works through; the real services in main(), fakes in the tests.
struct TrayContext {
    std::string program_dir;
    platform::qt::MessageBoxes* boxes = nullptr;
    platform::qt::Launcher* launcher = nullptr;
    platform::qt::EventLoop* loop = nullptr;
    TrayIcon* icon = nullptr;
    SessionEnd* session_end = nullptr;
    const PlatformInfo* platform = nullptr;
    net::DnsProbe* dns = nullptr;
    Intervals intervals{};
};

class TrayWindow : public QWidget {
    Q_OBJECT
public:
    explicit TrayWindow(TrayContext context, QWidget* parent = nullptr);
    ~TrayWindow() override;

    // The creation handler, called once before the event loop runs.
    void FormCreate();

    // The notification icon.
    void IcoTimer();
    void FormMouseMove(TrayMouse event);

    // The menu.
    void PopupMenuPopup();
    void VarnholtAdministrator1Click();
    void VarnholtUpdate1Click();
    void MailDorvikano1Click();
    void InstallVarnholtasservice1Click();
    void StopVarnholtService1Click();
    void ViewVarnholtLogs1Click();
    void ViewVeredorlogClick();
    void ViewFTPLog1Click();
    void VarnholtdisableClick();
    void exit1Click();

    // Registered messages, by name.
    void on_registered_message(const std::string& name);

    // The session end: the query (answers true, the session may end) and the end itself.
    bool FormQueryEndSession(bool logoff);
    void end_session();

    void updatelog(std::string_view text) { log_.updatelog(text); }

    const PopupMenuItems& menu() const { return menu_; }
    VersionCheck& version_check() { return version_; }
    Pop3Timer& pop3_timer() { return pop3_; }
    const platform::qt::Timer& icon_timer() const { return Ico_; }
    bool dispatcher_running() const { return dispatcher_running_; }
    int platform_id() const { return platform_id_; }
    const platform::qt::LogWindows& log_windows() const { return log_windows_; }

private:
    void readini();
    bool check_proxy_settings();
    void refresh_autodownload();
    void show_icon(IconName icon);
    void make_stop_request();
    void wait_for_dispatcher_end(int step_ms);
    // Starts `name` when it exists in the program directory, else shows the box `missing`.
    void start_checked(std::string_view name, const std::vector<std::string>& parameters,
                       platform::qt::Icon box_icon, std::string_view missing);
    void open_log(const std::string& directory, std::string_view name, std::string_view empty);
    // When the dispatcher's service cannot be installed or removed here, a box that says why and
    // what to run ("-install" or "-remove"), and true.
    bool service_unavailable(std::string_view option);
    void destroyinstance();
    void end_program();

    TrayContext context_;
    Home home_;
    VereDorLog log_;
    PopupMenuItems menu_;
    platform::qt::Timer Ico_;
    VersionCheck version_;
    Pop3Timer pop3_;
    std::optional<platform::LockFile> lock_;
    std::unique_ptr<MessageListener> listener_;
    // The log viewers' own windows, where the desktop has no opener.
    platform::qt::LogWindows log_windows_;

    int platform_id_ = kPlatformNT;
    bool dispatcher_running_ = false;
    IconName icon_ = IconName::XDISABLE;  // the icon of the notification-icon record
    std::string report_directory_;        // [General] ReportDirectory as read at start
    unsigned UM_UPDATENOW_ = 0;
    unsigned UM_VARNHOLTENABLED_ = 0;
    unsigned UM_VARNHOLTDISABLED_ = 0;
};

}  // namespace tray
