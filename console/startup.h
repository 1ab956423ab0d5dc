// The invisible start-up window Startup: the single-instance test, then the mode the command
// line and the files on disk choose (start_mode.h), and the set-up paths.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "console/editini.h"
#include "console/file_dialogs.h"
#include "console/setup.h"
#include "console/start_mode.h"
#include "console/windows.h"
#include "platform/lock.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"

namespace console {

class Startup {
public:
    enum class Outcome {
        Ended,          // the mode is done
        Failed,         // another console runs, or the set-up failed
        RunMainWindow,  // the main window is up: run the event loop until it closes
    };

    Startup(Editini& ini, platform::qt::MessageBoxes& boxes, FileDialogs& dialogs)
        : ini_(ini), boxes_(boxes), dialogs_(dialogs) {}

    // Takes quadrel.lck and holds it while this object lives; false, after the warning "Quadrel
    // Already Running!", when another console holds it.
    bool checkifalreadyrunning();

    // The load handler: the lock, then the mode.
    Outcome Form_Load(std::string_view command_line);

private:
    StartFacts facts(std::string_view command_line);
    Outcome normal_start();
    Outcome program_setup(std::string_view command_line, const StartFacts& found);
    // "apppath=" naming a directory without the host's settings file: the reason on standard
    // error, no window, and a failed end.
    Outcome no_host_file(std::string_view command_line);
    Outcome silent_repeat();
    Outcome interactive_setup();
    // Shows the set-up failure box; the cause, when there is one, goes to the standard error.
    Outcome setup_failed(std::string_view text, const platform::Status& cause = {});
    // A set-up that ran to its end: the message for a host settings file it left unchanged,
    // in a box `with_windows`, always on the standard error.
    Outcome setup_done(const SetupOutcome& outcome, bool with_windows);

    std::string stored_hostdir();

    Editini& ini_;
    platform::qt::MessageBoxes& boxes_;
    FileDialogs& dialogs_;
    platform::qt::ProcessLauncher launcher_;
    std::optional<platform::LockFile> lock_;
    std::unique_ptr<MainMenu> mainmenu_;
};

}  // namespace console
