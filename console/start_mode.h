// The console's command line and the choice of its start-up mode, as pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace console {

enum class StartMode {
    End,               // ends at once, without any window
    Normal,            // the main window, after the splash when it is switched on
    SplashOnly,        // "/l": the splash, then the end
    ProgramSetup,      // "apppath=<dir>" naming a host directory: the set-up without any window
    SilentRepeat,      // "/a" with a settings file: the splash, then the set-up for its host
    InteractiveSetup,  // the splash, the open-file dialog for QUILLET.INI, then the set-up
    NoHostFile,        // "apppath=<dir>" naming a directory without QUILLET.INI: said, exit 1
};

std::string_view mode_name(StartMode mode);

// What the start-up finds on disk before it chooses.
struct StartFacts {
    bool settings_file_exists = false;        // consoledir/varnholt.ini
    bool stored_host_settings_exist = false;  // quillet.ini in its [General] Apppath
    bool given_host_settings_exist = false;   // quillet.ini in the "apppath=" directory
};

// The whole argument text: the arguments joined by single blanks, not trimmed.
std::string command_line(std::span<const std::string> arguments);

// True when the command line holds "apppath=" in any case.
bool has_apppath(std::string_view command_line);

// The host directory of an "apppath=" command line: the text less its first 8 characters
// (whatever stands before "apppath=" counts towards them).
std::string apppath_argument(std::string_view command_line);

// "/l" and "/a" compare exactly, with case; any other text but one with "apppath=" ends the
// console. A start that would use a host directory whose QUILLET.INI is missing leads into the
// interactive set-up, so that the host's settings file can be chosen again.
StartMode choose_mode(std::string_view command_line, const StartFacts& facts);

}  // namespace console
