// The set-up createvarnholt: gives every key of the schema its value in the three files, in the
// schema's order, through editini.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/editini.h"
#include "platform/result.h"

namespace console {

enum class HostBinding {
    Keep,     // Apppath and InputMailDirectory only when missing: a repeat never moves the host
    Repoint,  // both always: the administrator has just chosen the host's settings file
};

// What a set-up that finished left undone.
struct SetupOutcome {
    // The host's settings file could not be written: it is left as it was (its remaining keys
    // are not tried), and this says which file and why.
    std::optional<platform::Error> host_file_unchanged;
    // That file's path, when so.
    std::string host_file;
    // The directories named in the settings that were missing and could not be created, each
    // error naming its path.
    std::vector<platform::Error> directories_not_made;
};

// Creates the directories the settings name for downloads, logs and quarantine when they are
// missing (make_directory, not a whole path); a failure is added to `outcome`.
void make_named_directories(Editini& ini, SetupOutcome& outcome);

// The set-up's warning for directories it could not create, naming each path.
std::string directories_not_made_message(const std::vector<platform::Error>& failures);

// Runs the set-up for ini.hostdir (set by the caller); consoledir is resolved first. A host's
// settings file that cannot be written does not stop it: every key of the console's own files is
// still written. Stops at the first write of VARNHOLT.INI or Tesmurak.ini that fails and gives
// its error.
platform::Result<SetupOutcome> createvarnholt(Editini& ini, HostBinding binding);

// True when the host's settings file at `path` may be changed: its directory can be written, and
// the file itself when it exists.
bool host_settings_writable(const std::string& path);

// The one message for the host settings file at `path` that the set-up left as it was.
std::string host_file_unchanged_message(const std::string& path, const platform::Error& why);

// [Prepost] LocalWait for the host's [Version] Version: "-1" from major version 3.1 on, else
// "0". Only the first character counts as the major version.
std::string local_wait(std::string_view version);

// InputMailDirectory from the host's [Directories] LocalQ and RemoteQ: each without its trailing
// '/' or '\', joined by a comma, an empty RemoteQ left out; nothing when LocalQ is empty.
std::optional<std::string> input_mail_directory(std::string_view local_q,
                                                std::string_view remote_q);

}  // namespace console
