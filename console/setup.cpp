/*
 * Writes the set-up's keys into the three settings files and then creates the directories they
 * name. createvarnholt resolves ini.consoledir, walks schema::entries() in order, gets each
 * entry's value from value_of (some values are read from the host's settings file through the same
 * Editini), and writes it through ini.inivalue with WriteIniValue or WriteIniDefault, as
 * writes_always decides. A failure on the host's settings file is kept in SetupOutcome and skips
 * that file's later keys, while a failure on the console's own files ends the set-up with its
 * error. make_named_directories then reads the written settings back and creates the directories
 * that are missing.
 */
#include "console/setup.h"

#include <unistd.h>

#include <cerrno>

#include "console/bounds.h"
#include "console/schema.h"
#include "platform/files.h"

namespace console {

namespace {

using schema::Entry;

// Mode of a directory the set-up creates: it may hold quarantined mail and logs.
constexpr unsigned kNamedDirectoryMode = 0750;

// The number a character reads as: its digit value, 0 for anything else.
int digit_value(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

// Only one trailing separator goes, and a one-character path is kept whole, so "/" stays "/":
// "C:\q\" gives "C:\q", and "q//" gives "q/".
std::string without_trailing_separator(std::string_view dir) {
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
    return std::string(dir);
}

// Only the host's file lives in hostdir; Settings and Dispatcher are both in consoledir.
std::string_view directory_of(schema::File file, const Editini& ini) {
    return file == schema::File::HostSettings ? ini.hostdir : ini.consoledir;
}

std::string_view file_name_of(schema::File file) {
    switch (file) {
        case schema::File::Settings: return kSettingsFile;
        case schema::File::HostSettings: return kHostSettingsFile;
        case schema::File::Dispatcher: return kDispatcherSettingsFile;
    }
    // Reached only by a value outside the named cases.
    return kSettingsFile;
}

// The value an entry writes, or nothing when it writes none.
std::optional<std::string> value_of(const Entry& e, Editini& ini) {
    switch (e.value) {
        case schema::Value::Text: return std::string(e.text);
        // Joined with no separator added, so the entry's text must carry its own.
        case schema::Value::UnderConsoleDir: return ini.consoledir + std::string(e.text);
        case schema::Value::HostDir: return ini.hostdir;
        case schema::Value::LocalWait:
            return local_wait(
                ini.ReadIniValue(ini.hostdir, kHostSettingsFile, "Version", "Version"));
        case schema::Value::InputMailDirectory: {
            const std::string local_q =
                ini.ReadIniValue(ini.hostdir, kHostSettingsFile, "LocalQ", "Directories");
            const std::string remote_q =
                ini.ReadIniValue(ini.hostdir, kHostSettingsFile, "RemoteQ", "Directories");
            // Nothing for an empty LocalQ, and the loop then skips the entry.
            return input_mail_directory(local_q, remote_q);
        }
    }
    return std::nullopt;
}

// Under Keep, a HostBinding entry only fills a missing key, so a repeat never moves the host.
bool writes_always(schema::Writing writing, HostBinding binding) {
    return writing == schema::Writing::Always ||
           (writing == schema::Writing::HostBinding && binding == HostBinding::Repoint);
}

// True when the write would change the key: a write-when-missing changes only a blank key.
bool changes_key(Editini& ini, const Entry& e, bool always, const std::string& value) {
    const std::string stored =
        ini.ReadIniValue(directory_of(e.file, ini), file_name_of(e.file), e.key, e.section);
    // Example: a write-always value " x " against a stored "x" changes nothing, because the value
    // is trimmed before the comparison.
    return always ? stored != trimmed(value) : trimmed(stored).empty();
}

// A host's settings file that may not be written. The platform replaces a file through its
// directory, which would pass over a read-only mode of the file itself.
std::optional<platform::Error> host_file_refused(const std::string& path) {
    // The modes are tested first, so a read-only host file is refused before any write is tried.
    if (host_settings_writable(path)) return std::nullopt;
    return platform::Error{EACCES, "the file or its directory is read-only"};
}

}  // namespace

std::string local_wait(std::string_view version) {
    const std::string v = trimmed(version.substr(0, kHostVersionCharacters));
    // An empty version counts as major 0, and so never waits.
    const int major = v.empty() ? 0 : digit_value(v.front());
    const bool waits =
        major > kWaitingHostMajor || (major == kWaitingHostMajor && digit_value(v.back()) > 0);
    return waits ? "-1" : "0";
}

std::optional<std::string> input_mail_directory(std::string_view local_q,
                                                std::string_view remote_q) {
    // A RemoteQ alone gives nothing.
    if (local_q.empty()) return std::nullopt;
    std::string dirs = without_trailing_separator(local_q);
    // Example: "C:\lq\" and "C:\rq\" give "C:\lq,C:\rq".
    if (const std::string remote = without_trailing_separator(remote_q); !remote.empty())
        dirs += "," + remote;
    return dirs;
}

bool host_settings_writable(const std::string& path) {
    const std::string file = platform::resolve(path);
    // For "/quillet.ini" this gives "", which is tested as "/".
    const std::string dir = file.substr(0, file.rfind('/'));
    // A file that does not exist yet needs only its directory to be writable.
    return ::access((dir.empty() ? "/" : dir).c_str(), W_OK) == 0 &&
           (!platform::exists(file) || ::access(file.c_str(), W_OK) == 0);
}

std::string host_file_unchanged_message(const std::string& path, const platform::Error& why) {
    return "The set-up could not write the host's settings file " + path +
           ", and left it as it was (" + why.text + ")." +
           " Every setting of Varnholt was written, but the host will not start the scanner "
           "until [Prepost] of that file is set: make the file writable and run the set-up "
           "again (Quadrel.exe /a).";
}

platform::Result<SetupOutcome> createvarnholt(Editini& ini, HostBinding binding) {
    // Must come before directory_of, which reads consoledir.
    ini.ResolveAppDirectory();
    SetupOutcome outcome;
    for (const Entry& e : schema::entries()) {
        const bool host_file = e.file == schema::File::HostSettings;
        // Once the host's file is refused, its remaining keys are not tried.
        if (host_file && outcome.host_file_unchanged) continue;
        std::optional<std::string> value = value_of(e, ini);
        if (!value) continue;
        const bool always = writes_always(e.writing, binding);
        const std::string_view dir = directory_of(e.file, ini);
        const std::string_view name = file_name_of(e.file);
        // Writability is checked only for a write that would change the key, so an unchanged key
        // on a read-only host file is not reported.
        if (host_file && changes_key(ini, e, always, *value))
            if (auto refused = host_file_refused(std::string(dir) + std::string(name))) {
                outcome.host_file_unchanged = std::move(refused);
                continue;
            }
        // The write calls take their value from ini.inivalue, not from an argument.
        ini.inivalue = std::move(*value);
        platform::Status written = always ? ini.WriteIniValue(dir, name, e.key, e.section)
                                          : ini.WriteIniDefault(dir, name, e.key, e.section);
        if (written) continue;
        // Keys already written before this failure stay written.
        if (!host_file) return written.error();
        outcome.host_file_unchanged = written.error();
    }
    // The path is resolved only when there is a failure to report.
    if (outcome.host_file_unchanged)
        outcome.host_file = platform::resolve(ini.hostdir + std::string(kHostSettingsFile));
    // Runs even when the host's file was left unchanged; a directory that cannot be made never
    // fails the set-up.
    make_named_directories(ini, outcome);
    return outcome;
}

void make_named_directories(Editini& ini, SetupOutcome& outcome) {
    // The directories the set-up names, as they now stand (an administrator's own kept):
    // without them the first download, Flush Logs or quarantine would fail.
    constexpr struct {
        std::string_view section;
        std::string_view key;
    } kNamed[] = {{"Config", "TempDir"},
                  {"Config", "LogfilePath"},
                  {"General", "ReportDirectory"},
                  {"General", "QuarantineDirectory"}};
    for (const auto& n : kNamed) {
        // Read back after the writes, so a directory an administrator already named is the one
        // created.
        const std::string dir = ini.ReadIniValue(ini.consoledir, kSettingsFile, n.key, n.section);
        // An empty setting, or a path that already exists, is left alone.
        if (dir.empty() || platform::exists(dir)) continue;
        if (platform::Status made = platform::make_directory(dir, kNamedDirectoryMode); !made)
            outcome.directories_not_made.push_back(made.error());
    }
}

std::string directories_not_made_message(const std::vector<platform::Error>& failures) {
    std::string text = "The set-up could not create these directories:";
    // Each error goes on its own line.
    for (const platform::Error& e : failures) text += "\n" + e.text;
    text += "\nCreate them (or name others in the settings) before the first download or scan.";
    return text;
}

}  // namespace console
