// Quadrel.exe — the administration console.
//
// Every start first takes quadrel.lck in the program directory and holds it for the whole run;
// while another console holds it, this one shows "Quadrel Already Running!" and ends. The command
// line is the arguments joined by single blanks:
//   (none)           the main window, after the splash when [General] DisplaySplash is "1"; the
//                    interactive set-up when VARNHOLT.INI, or the QUILLET.INI its Apppath names,
//                    is missing
//   /l               the splash alone
//   /a               the interactive set-up: the splash, the dialog "Select QUILLET.INI", a
//                    backup QUILLET.bak beside the chosen file, Applynow.sem in its directory and
//                    the set-up; a silent repeat of the set-up when VARNHOLT.INI exists and its
//                    host's QUILLET.INI too
//   ...apppath=<dir> the set-up for the host directory <dir> without any window, for a calling
//                    program (the text less its first 8 characters is the directory); when
//                    <dir> holds no QUILLET.INI, the reason on standard error and exit code 1
//                    (no dialog: a headless run needs QT_QPA_PLATFORM=offscreen all the same)
//   anything else    ends at once
// The splash closes after 3 seconds or on a click. The main window (main_window.h) holds the
// settings windows, the log viewers, Flush Logs, the tips, the About box and the program starts;
// its Exit, its tool bar's Exit and its close box ask every modified settings window first.
//
// Reads:   VARNHOLT.INI, the host's QUILLET.INI and translat.dat, VERINFO.INI, tips.txt.
// Writes:  quadrel.lck; VARNHOLT.INI (created with mode 0600), Tesmurak.ini, QUILLET.INI
//          [Prepost]; in the interactive set-up QUILLET.bak and Applynow.sem. The set-up creates
//          the directories it names (FTPTemp, log, Quarant) when missing. A QUILLET.INI
//          (or its directory) that cannot be written is left as it was, without a backup or a
//          signal: the set-up still completes the console's own files and says which host file
//          it left. Deletes the *.log files of [General] ReportDirectory on Flush Logs. Text
//          outside Windows-1252 is refused at the save and at an import, naming the field and
//          the character: nothing is written.
// Starts:  Nuvareld.exe and Dorvikan.exe of its own directory; xdg-open for the logs, the help
//          file VHQUILLET.HLP and the About box's links (never through a shell).
// Exit code: 0; 1 when another console runs, the set-up failed (the cause on standard error),
//          "apppath=" named a directory without QUILLET.INI (said on standard error),
//          the settings file exists but cannot be read (said, and nothing changed) or the main
//          window found no settings file.
// Test hooks: VARNHOLT_MESSAGEBOX_ANSWERS and VARNHOLT_MESSAGEBOX_RECORD replace the message
//          boxes, VARNHOLT_FILEDIALOG_ANSWERS and VARNHOLT_FILEDIALOG_RECORD the open-file
//          dialog; VARNHOLT_WINDOW_RECORD records the windows shown; VARNHOLT_OPEN_PROGRAM
//          replaces xdg-open; VARNHOLT_SPLASH_MS shortens the splash.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "console/editini.h"
#include "console/file_dialogs.h"
#include "console/pictures.h"
#include "console/start_mode.h"
#include "console/startup.h"
#include "console/window_record.h"

int main(int argc, char** argv) {
    // Taken before Qt removes the options it knows from argv.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication app(argc, argv);
    // The main window ends the loop itself; a closing splash or About box must not.
    QApplication::setQuitOnLastWindowClosed(false);
    console::install_console_icon();
    console::WindowRecord::install_from_environment();

    auto boxes = platform::qt::make_message_boxes();
    if (!boxes) {
        std::fprintf(stderr, "Quadrel.exe: %s\n", boxes.error().text.c_str());
        return 1;
    }
    auto dialogs = console::make_file_dialogs();
    if (!dialogs) {
        std::fprintf(stderr, "Quadrel.exe: %s\n", dialogs.error().text.c_str());
        return 1;
    }

    console::Editini ini;
    console::Startup startup(ini, *boxes.value(), *dialogs.value());
    switch (startup.Form_Load(console::command_line(arguments))) {
        case console::Startup::Outcome::Ended: return 0;
        case console::Startup::Outcome::Failed: return 1;
        case console::Startup::Outcome::RunMainWindow: return QApplication::exec();
    }
    return 0;
}
