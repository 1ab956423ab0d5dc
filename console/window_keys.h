// How the Content Control, Messages and Compression windows name what they read: a switch of the
// settings file and a file of the program directory.
#pragma once

#include <string>
#include <string_view>

#include "console/editini.h"

namespace console {

// A switch is on when its value, trimmed, is "1"; any other value, a missing key included, is off.
inline bool read_switch(Editini& ini, std::string_view section, std::string_view key) {
    return trimmed(ini.ReadIniValue(ini.consoledir, kSettingsFile, key, section)) == "1";
}

// A file of the program directory; `name` begins with '/'.
inline std::string program_file(const Editini& ini, std::string_view name) {
    return ini.consoledir + std::string(name);
}

}  // namespace console
