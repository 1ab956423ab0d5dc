// Dorvikan.exe: the debug-information collector.
//
// Each start makes one run without further input: it deletes an older Dorvikan.zip, gathers the
// product's logs and settings files and the host's data and settings files, brings the debug
// archive debugvh.zip beside itself up to date, asks whether to send it to the administrator
// and to product support, starts the mail sender for the chosen recipients, and ends.
//
// Reads:   VARNHOLT.INI [General] ReportDirectory, AdminEmailID, VarnholtPInfo (host kind:
//          "1.0" Quillet, "2.0" VPOP3, "3.0" another host), LocalDomain, AppPath, and its own
//          [DebugCollector] QuilletSupport, HostSupport, VendorKey (collector_settings.h);
//          ReportDirectory/*.txt, *.log; its own directory's *.txt, *.ini; for host kind "1.0"
//          AppPath/*.dat, *.ini; for "2.0" the registry branch of VendorKey under
//          HKEY_LOCAL_MACHINE\SOFTWARE, and BasePath/*.log, *.dat (BasePath from its VPOP3
//          key). Only regular files, no symbolic links, no recursion.
// Writes:  $TMPDIR/Dorvikan-XXXXXX/debugvh.zip (a directory of the run's own, mode 0700) and a
//          copy of it as debugvh.zip beside itself (mode 0600; text files as masked copies,
//          archive.h), regentries.reg (the registry export, host kind "2.0", removed once
//          archived); deletes Dorvikan.zip.
// Starts:  Garnofel.exe <sender> <recipients> <subject> "" <log file> <the run's debugvh.zip>,
//          not waited for; the log file is report.log in ReportDirectory (else in its own
//          directory), or the run's own when that one is no regular file of ours (a link).
// Exit:    0 after every end of the run; 1 when the test hooks below cannot be read.
// Test hooks: VARNHOLT_MESSAGEBOX_ANSWERS and VARNHOLT_MESSAGEBOX_RECORD replace the message
//          boxes; VARNHOLT_REGISTRY_DIR names the registry store.
#include <QApplication>
#include <csignal>
#include <cstdio>

#include "debugcollector/zip_form.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    // A file-size limit then fails the write with EFBIG, which the archive reports, instead
    // of ending the program in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    auto boxes = platform::qt::make_message_boxes();
    if (!boxes) {
        std::fprintf(stderr, "Dorvikan.exe: %s\n", boxes.error().text.c_str());
        return 1;
    }
    platform::qt::EventLoop loop;
    platform::qt::ProcessLauncher launcher;
    debugcollector::ProgramContext context;
    context.collector_dir = platform::executable_directory();
    context.boxes = boxes.value().get();
    context.launcher = &launcher;
    context.loop = &loop;

    debugcollector::CollectorWindow form(std::move(context));
    form.start();
    loop.exec();
    return 0;
}
