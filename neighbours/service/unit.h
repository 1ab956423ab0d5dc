// The dispatcher's systemd unit, varnholt-dispatcher.service in the program directory, and how the
// service wrapper installs and removes it.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace service {

inline constexpr std::string_view kUnitName = "varnholt-dispatcher.service";
// The program directory the shipped unit is written for.
inline constexpr std::string_view kUnitHome = "/srv/varnholt";
inline constexpr std::string_view kSystemUnitDirectory = "/etc/systemd/system";

// The shipped unit of `dir` with `dir` in place of kUnitHome. Refused for a directory whose name
// the unit could not hold as it is (a blank, a quote, a '%', a '$', a backslash, a control
// character), and when the file cannot be read.
platform::Result<std::string> unit_for(std::string_view dir, std::string_view shipped_text);

// Why the system's service manager cannot take the unit from this process, or "" when it can:
// systemd must run (/run/systemd/system) and the process must be root.
std::string service_manager_problem();

}  // namespace service
