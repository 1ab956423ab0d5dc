#include "neighbours/avscanner/options.h"

#include <array>
#include <string_view>

#include "platform/names.h"

namespace avscanner {

namespace {

// Switches with no effect here: kept so that the engine's command lines are accepted as given.
constexpr std::array<std::string_view, 7> kAcceptedSwitches = {"/-", "/M", "/P", "/B",
                                                               "/Y", "/R", "/*"};
constexpr std::string_view kDeleteSwitch = "/E";
constexpr std::string_view kReportSwitch = "/WA=";

bool is_accepted_switch(std::string_view arg) {
    for (std::string_view s : kAcceptedSwitches)
        if (platform::iequals(arg, s)) return true;
    return false;
}

}  // namespace

platform::Result<Options> parse_options(std::span<const std::string> args) {
    Options options;
    bool have_target = false;
    for (const std::string& arg : args) {
        if (is_accepted_switch(arg)) continue;
        if (platform::iequals(arg, kDeleteSwitch)) {
            options.delete_infected = true;
        } else if (platform::istarts_with(arg, kReportSwitch)) {
            std::string path = arg.substr(kReportSwitch.size());
            if (path.empty()) return platform::Error{0, "\"/WA=\" names no report file"};
            options.report_path = std::move(path);
        } else if (arg.empty()) {
            return platform::Error{0, "empty argument"};
        } else if (have_target) {
            return platform::Error{0, "more than one path: \"" + options.target + "\" and \"" +
                                          arg + "\""};
        } else {
            options.target = arg;
            have_target = true;
        }
    }
    if (!have_target) return platform::Error{0, "no file or directory to scan"};
    return options;
}

}  // namespace avscanner
