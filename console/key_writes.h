// A settings window's save as data: the keys it writes, in order, each with its value or nothing
// for a key that this save leaves alone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace console {

class Editini;

struct KeyWrite {
    std::string_view section;
    std::string_view key;
    std::optional<std::string> value;  // nothing: not written
};

// Writes each value through WriteIniValue (trimmed) into the settings file of ini.consoledir, in
// order; stops at the first write that fails and gives its error.
platform::Status write_keys(Editini& ini, std::span<const KeyWrite> writes);

// A switch value: "1" on, "0" off.
inline std::string switch_text(bool on) { return on ? "1" : "0"; }

}  // namespace console
