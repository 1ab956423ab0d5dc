// Belvane.exe — the tray controller.
//
// Resident for the user's session without a visible window: it holds belvane.lck (a second copy
// ends at once, silently), shows the notification icon (MAINICON while the dispatcher holds
// tesmurak.lck, else XDISABLE) and its menu, from which the console, the downloader, the debug
// collector and the POP3 fetcher are started, the three logs opened, the scanning service
// installed or removed, scanning enabled or disabled and the scanning programs stopped. Its
// update timer asks the version service for the date of the newest antivirus data and starts
// the downloader when it is later than [Config] Lastver; its POP3 timer starts the POP3 fetcher.
// At the end of a session (SIGTERM, or the session manager's request) it makes the stop request
// and ends.
//
// Reads:   VARNHOLT.INI, Lombrit.dat; the version service over HTTP (optionally through an HTTP
//          proxy); a DNS lookup of [Config] DnsProbeHost.
// Writes:  VereDor.log (in [Config] LogFilePath, else the program directory), belvane.lck,
//          [Config] Lastver, [General] Enabled; the stop request tesmurak.sem, zeskavor.sem,
//          EXITSCAN.SEM; deletes a stale tesmurak.lck or download.lck (the lock-file probe).
// Starts:  Quadrel.exe, download.exe, Dorvikan.exe, Irvesk.exe, Purneska.exe (-install,
//          -remove), Chavorin.exe, Yorbat.exe, Falmord.exe; the desktop's opener for the logs.
// Messages: handles UM_UPDATENOW, UM_VARNHOLTENABLED, UM_VARNHOLTDISABLED.
// Command line: none. Exit code: 0.
// Test hooks: VARNHOLT_TRAY_*_MS shorten the intervals (tray/intervals.h);
//          VARNHOLT_MESSAGEBOX_ANSWERS and VARNHOLT_MESSAGEBOX_RECORD replace the message boxes,
//          VARNHOLT_TRAY_CLOSE_BOXES_MS closes the real ones; VARNHOLT_OPEN_PROGRAM replaces the
//          opener.
#include <QApplication>
#include <cstdio>

#include "platform/files.h"
#include "platform/net/dns_probe.h"
#include "platform/qt/event_loop.h"
#include "platform/qt/launcher.h"
#include "tray/box_closer.h"
#include "tray/platform_info.h"
#include "tray/session_end.h"
#include "tray/tray_icon.h"
#include "tray/tray_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // No window of ours is ever the last one: closing a message box must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    auto boxes = tray::make_tray_message_boxes();
    if (!boxes) {
        std::fprintf(stderr, "Belvane.exe: %s\n", boxes.error().text.c_str());
        return 0;
    }
    auto session_end = tray::SystemSessionEnd::install();
    if (!session_end) {
        std::fprintf(stderr, "Belvane.exe: %s\n", session_end.error().text.c_str());
        return 0;
    }
    platform::qt::EventLoop loop;
    platform::qt::ProcessLauncher launcher;
    tray::SystemTrayIcon icon;
    net::QtDnsProbe dns;
    tray::ThisPlatform platform_info;

    tray::TrayContext context;
    context.program_dir = platform::executable_directory();
    context.boxes = boxes.value().get();
    context.launcher = &launcher;
    context.loop = &loop;
    context.icon = &icon;
    context.session_end = session_end.value().get();
    context.platform = &platform_info;
    context.dns = &dns;
    context.intervals = tray::Intervals::from_environment();

    tray::TrayWindow form(std::move(context));
    form.FormCreate();
    loop.exec();
    return 0;
}
