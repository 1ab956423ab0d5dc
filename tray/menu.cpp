// The menu's opening and its actions: program starts, the log viewers, the service items, the
// scanning toggle and Exit.
#include <thread>

#include "platform/files.h"
#include "platform/profile.h"
#include "tray/bounds.h"
#include "tray/dispatcher_control.h"
#include "tray/tray_window.h"

namespace tray {
namespace {

using platform::qt::Button;
using platform::qt::Icon;

constexpr std::string_view kPop3Settings = "Lombrit.dat";
constexpr std::string_view kPop3Fetcher = "Irvesk.exe";
// A program of the menu that is there but cannot be started; the reason follows.
const std::string kCannotStart = "Cannot start ";

}  // namespace

void TrayWindow::PopupMenuPopup() {
    refresh_autodownload();

    const bool refused = dispatcher_runs(home_);  // a stale lock goes as a side effect
    dispatcher_running_ = refused;
    menu_.VarnholtEnabled1->setText(refused ? "Varnholt is Active" : "Varnholt is Inactive");
    show_icon(refused ? IconName::MAINICON : IconName::XDISABLE);

    const char* service_key = platform_id_ == kPlatformNT ? "installasntservice" : "installas95service";
    const bool installed = home_.read("General", service_key, "0") == "1";
    menu_.InstallVarnholtasservice1->setEnabled(!installed);
    menu_.StopVarnholtService1->setEnabled(installed);

    menu_.Varnholtdisable->setText(home_.read("General", "Enabled") == "0" ? "Enable Varnholt "
                                                                           : "Disable Varnholt");

    if (home_.findfile(kPop3Settings, false)) {
        QAction* item = menu_.DownloadMails1;
        if (home_.findfile(kPop3Fetcher, false)) {
            const bool active = platform::profile::read(home_.path(kPop3Settings), "Config",
                                                        "Active", "0", kIniValueSize) == "1";
            item->setEnabled(active);
            item->setText(active ? "Download POP3 Mails" : "POP3 Downloader Inactive");
            item->setVisible(true);
        } else {
            item->setEnabled(false);
            item->setVisible(false);
        }
    }
}

void TrayWindow::start_checked(std::string_view name, const std::vector<std::string>& parameters,
                               Icon box_icon, std::string_view missing) {
    if (home_.findfile(name, false)) {
        if (platform::Status s = home_.start(*context_.launcher, name, parameters); !s)
            context_.boxes->error(kErrorTitle, kCannotStart + s.error().text);
        return;
    }
    const std::string_view title = box_icon == Icon::Information ? kInformationTitle : kErrorTitle;
    context_.boxes->show({box_icon, std::string(title), std::string(missing), Button::Ok});
}

void TrayWindow::VarnholtAdministrator1Click() {
    start_checked("Quadrel.exe", {}, Icon::Error, "Cannot find Quadrel.exe!");
}

void TrayWindow::VarnholtUpdate1Click() {
    start_checked("download.exe", {"/a"}, Icon::Error, "Cannot find Download.exe!");
}

void TrayWindow::MailDorvikano1Click() {
    start_checked("Dorvikan.exe", {}, Icon::Information,
                  "Unable to find DORVIKAN.EXE. Failed to create debug information.");
}

bool TrayWindow::service_unavailable(std::string_view option) {
    const std::string problem = context_.platform->service_problem();
    if (problem.empty()) return false;
    const std::string wrapper = home_.path("Purneska.exe");
    context_.boxes->information(
        kInformationTitle,
        std::string(option == "-install" ? "Cannot install" : "Cannot remove") +
            " Varnholt as a service: " + problem + ".\nWhere systemd runs, run as root:\n" +
            wrapper + " " + std::string(option) +
            (option == "-install"
                 ? "\nWithout the service, " + home_.path("Yorbat.exe") + " starts the dispatcher."
                 : std::string()));
    return true;
}

void TrayWindow::InstallVarnholtasservice1Click() {
    if (platform_id_ == kPlatformNT) {
        if (home_.findfile("Purneska.exe", false) && service_unavailable("-install")) return;
        start_checked("Purneska.exe", {"-install"}, Icon::Error, "Cannot find Purneska.exe!");
    } else
        start_checked("Chavorin.exe", {"-install"}, Icon::Error, "Cannot find Chavorin.exe!");
}

void TrayWindow::StopVarnholtService1Click() {
    if (platform_id_ != kPlatformNT) {
        start_checked("Chavorin.exe", {"-remove"}, Icon::Error, "Cannot find Chavorin.exe!");
        return;
    }
    if (!home_.findfile("Purneska.exe", false)) {
        context_.boxes->error(kErrorTitle, "Cannot find Purneska.exe!");
        return;
    }
    if (service_unavailable("-remove")) return;
    if (platform::Status s = home_.start(*context_.launcher, "Purneska.exe", {"-remove"}); !s) {
        context_.boxes->error(kErrorTitle, kCannotStart + s.error().text);
        return;
    }
    wait_for_dispatcher_end(context_.intervals.service_stop_step_ms);
}

void TrayWindow::open_log(const std::string& directory, std::string_view name,
                          std::string_view empty) {
    const std::string file = platform::resolve(platform::join_path(directory, name));
    if (!platform::exists(file)) {
        context_.boxes->information(kInformationTitle, empty);
        return;
    }
    // The desktop's opener in place of Notepad; where it cannot be started, or starts and fails
    // (the launcher's report, see the constructor), the tray's own window shows the log.
    platform::StartOptions options;
    options.working_directory = home_.dir();
    log_windows_.open(*context_.launcher, file, options);
}

void TrayWindow::ViewVarnholtLogs1Click() {
    // An empty ReportDirectory, or one that names no directory, is the program directory.
    open_log(log_directory(home_.dir(), report_directory_), "Report.log", "Report.log is empty.");
}

void TrayWindow::ViewVeredorlogClick() {
    open_log(log_.directory(), "VereDor.log", "Veredor.log is empty.");
}

void TrayWindow::ViewFTPLog1Click() {
    open_log(log_.directory(), "Download.log", "Download.log is empty.");
}

void TrayWindow::VarnholtdisableClick() {
    if (home_.read("General", "Enabled") == "0") {
        if (auto written = home_.write("General", "Enabled", "1"); !written)
            updatelog(written.error().text);
        home_.start(*context_.launcher, "Yorbat.exe");
        show_icon(IconName::MAINICON);
        return;
    }
    if (home_.read("General", "Installasntservice", "0") == "1") {
        context_.boxes->information(kInformationTitle,
                                    "Cannot disable Varnholt when installed as an NT service!");
        return;
    }
    if (context_.boxes->question("Varnholt Admin", "Do you wish to disable Varnholt?") != Button::Yes)
        return;
    if (auto written = home_.write("General", "Enabled", "0"); !written)
        updatelog(written.error().text);
    if (dispatcher_runs(home_)) make_stop_request();
    show_icon(IconName::XDISABLE);
}

void TrayWindow::exit1Click() {
    if (!dispatcher_running_) {
        destroyinstance();
        end_program();
        return;
    }
    const bool service = home_.read("General", "Installasntservice", "0") == "1";
    const char* question = service ? "Varnholt Service will be removed! Do you wish to continue?"
                                   : "Varnholt will be stopped! Do you wish to continue?";
    if (context_.boxes->question("Exit Varnholt", question) != Button::Yes) return;
    if (service) home_.start(*context_.launcher, "Purneska.exe", {"-remove"});
    destroyinstance();
    make_stop_request();
    std::this_thread::sleep_for(std::chrono::milliseconds(context_.intervals.exit_wait_ms));
    end_program();
}

}  // namespace tray
