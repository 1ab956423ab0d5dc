// The set-up createvarnholt: gives every key of the schema its value in the three files, in the
// schema's order, through editini.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/editini.h"
#include "platform/result.h"

namespace console {

enum class HostBinding {
    Keep,     // Apppath and InputMailDirectory only when missing: a repeat never moves the host
    Repoint,  // both always: the administrator has just chosen the host's settings file
};

// Runs the set-up for ini.hostdir (set by the caller); consoledir is resolved first. Stops at the
// first write that fails and gives its error.
platform::Status createvarnholt(Editini& ini, HostBinding binding);

// [Prepost] LocalWait for the host's [Version] Version: "-1" from major version 3.1 on, else
// "0". Only the first character counts as the major version.
std::string local_wait(std::string_view version);

// InputMailDirectory from the host's [Directories] LocalQ and RemoteQ: each without its trailing
// '/' or '\', joined by a comma, an empty RemoteQ left out; nothing when LocalQ is empty.
std::optional<std::string> input_mail_directory(std::string_view local_q,
                                                std::string_view remote_q);

}  // namespace console
