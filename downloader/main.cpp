// download.exe — the update downloader.
//
// Each start makes one run: it takes download.lck, reads the download mode and its settings from
// VARNHOLT.INI, logs to Download.log (in [Config] LogFilePath, else the program directory) and
// fetches the update files into [Config] Tempdir by FTP ("1"), by HTTP ("2") or by copy from a
// network directory ("3"). download.sem goes before anything is written into Tempdir; the
// finisher then writes [Config] Lastupdate and Lastver, and creates download.sem again once the
// run changed Tempdir and the set there is whole; the engine installs the set on its next run.
//
// Reads:   VARNHOLT.INI; the FTP or HTTP server, or [Config] SourceUNCPath.
// Writes:  Download.log, filelist.lst, download.lck, download.sem, the files in Tempdir,
//          [Config] Lastver, Currentver, Lastupdate.
// Starts:  nothing.
// Command line: none, or "/a" (automatic) or any other argument (manual). A manual run that
//          fails ends with a box quoting the log's line of what failed; an automatic run keeps
//          to the log. The close box and Alt+F4 do what Exit does.
// Exit code: always 0.
// Test hooks: VARNHOLT_DOWNLOAD_WATCHDOG_MS, VARNHOLT_DOWNLOAD_TIMEOUT_MS,
//          VARNHOLT_DOWNLOAD_FINISHER_MS, VARNHOLT_DOWNLOAD_RUN_LIMIT_MS,
//          VARNHOLT_DOWNLOAD_MS_PER_MIB, VARNHOLT_DOWNLOAD_TRANSFER_GRACE_MS shorten the
//          intervals and bounds; VARNHOLT_MESSAGEBOX_ANSWERS and
//          VARNHOLT_MESSAGEBOX_RECORD replace the message boxes.
#include <QApplication>
#include <cstdio>

#include "downloader/download_window.h"
#include "downloader/icon.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(downloader::downloader_icon());
    auto boxes = platform::qt::make_message_boxes();
    if (!boxes) {
        std::fprintf(stderr, "download.exe: %s\n", boxes.error().text.c_str());
        return 0;
    }
    platform::qt::EventLoop loop;
    downloader::ProgramContext context;
    context.program_dir = platform::executable_directory();
    context.arguments.assign(argv + 1, argv + argc);
    context.boxes = boxes.value().get();
    context.loop = &loop;
    context.intervals = downloader::Intervals::from_environment();

    downloader::DownloadWindow form(std::move(context));
    form.FormCreate();
    loop.exec();
    form.report_failure();
    return 0;
}
