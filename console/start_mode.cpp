#include "console/start_mode.h"

#include "console/bounds.h"
#include "platform/names.h"

namespace console {

namespace {

constexpr std::string_view kSplashOnly = "/l";
constexpr std::string_view kSetup = "/a";
constexpr std::string_view kApppath = "apppath=";

// "/a", and where the other set-up paths continue when their host file is missing.
StartMode setup_mode(const StartFacts& facts) {
    return facts.settings_file_exists && facts.stored_host_settings_exist
               ? StartMode::SilentRepeat
               : StartMode::InteractiveSetup;
}

}  // namespace

std::string_view mode_name(StartMode mode) {
    switch (mode) {
        case StartMode::End: return "End";
        case StartMode::Normal: return "Normal";
        case StartMode::SplashOnly: return "SplashOnly";
        case StartMode::ProgramSetup: return "ProgramSetup";
        case StartMode::SilentRepeat: return "SilentRepeat";
        case StartMode::InteractiveSetup: return "InteractiveSetup";
        case StartMode::NoHostFile: return "NoHostFile";
    }
    return "?";
}

std::string command_line(std::span<const std::string> arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += ' ';
        line += arguments[i];
    }
    return line;
}

bool has_apppath(std::string_view command_line) {
    return platform::to_lower(command_line).find(kApppath) != std::string::npos;
}

std::string apppath_argument(std::string_view command_line) {
    return command_line.size() > kApppathCut ? std::string(command_line.substr(kApppathCut))
                                             : std::string();
}

StartMode choose_mode(std::string_view command_line, const StartFacts& facts) {
    if (command_line.empty())
        return facts.settings_file_exists && facts.stored_host_settings_exist
                   ? StartMode::Normal
                   : StartMode::InteractiveSetup;
    if (command_line == kSplashOnly) return StartMode::SplashOnly;
    if (command_line == kSetup) return setup_mode(facts);
    if (!has_apppath(command_line)) return StartMode::End;
    if (apppath_argument(command_line).empty()) return StartMode::End;
    // A calling program gets no questions: a directory without the host's file is its error,
    // not a reason to open a dialog that may have no screen.
    return facts.given_host_settings_exist ? StartMode::ProgramSetup : StartMode::NoHostFile;
}

}  // namespace console
