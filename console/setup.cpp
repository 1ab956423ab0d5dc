#include "console/setup.h"

#include "console/bounds.h"
#include "console/schema.h"

namespace console {

namespace {

using schema::Entry;

// The number a character reads as: its digit value, 0 for anything else.
int digit_value(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

std::string without_trailing_separator(std::string_view dir) {
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
    return std::string(dir);
}

std::string_view directory_of(schema::File file, const Editini& ini) {
    return file == schema::File::HostSettings ? ini.hostdir : ini.consoledir;
}

std::string_view file_name_of(schema::File file) {
    switch (file) {
        case schema::File::Settings: return kSettingsFile;
        case schema::File::HostSettings: return kHostSettingsFile;
        case schema::File::Dispatcher: return kDispatcherSettingsFile;
    }
    return kSettingsFile;
}

// The value an entry writes, or nothing when it writes none.
std::optional<std::string> value_of(const Entry& e, Editini& ini) {
    switch (e.value) {
        case schema::Value::Text: return std::string(e.text);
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
            return input_mail_directory(local_q, remote_q);
        }
    }
    return std::nullopt;
}

bool writes_always(schema::Writing writing, HostBinding binding) {
    return writing == schema::Writing::Always ||
           (writing == schema::Writing::HostBinding && binding == HostBinding::Repoint);
}

}  // namespace

std::string local_wait(std::string_view version) {
    const std::string v = trimmed(version.substr(0, kHostVersionCharacters));
    const int major = v.empty() ? 0 : digit_value(v.front());
    const bool waits =
        major > kWaitingHostMajor || (major == kWaitingHostMajor && digit_value(v.back()) > 0);
    return waits ? "-1" : "0";
}

std::optional<std::string> input_mail_directory(std::string_view local_q,
                                                std::string_view remote_q) {
    if (local_q.empty()) return std::nullopt;
    std::string dirs = without_trailing_separator(local_q);
    if (const std::string remote = without_trailing_separator(remote_q); !remote.empty())
        dirs += "," + remote;
    return dirs;
}

platform::Status createvarnholt(Editini& ini, HostBinding binding) {
    ini.ResolveAppDirectory();
    for (const Entry& e : schema::entries()) {
        std::optional<std::string> value = value_of(e, ini);
        if (!value) continue;
        ini.inivalue = std::move(*value);
        const std::string_view dir = directory_of(e.file, ini);
        const std::string_view name = file_name_of(e.file);
        platform::Status written = writes_always(e.writing, binding)
                                       ? ini.WriteIniValue(dir, name, e.key, e.section)
                                       : ini.WriteIniDefault(dir, name, e.key, e.section);
        if (!written) return written;
    }
    return {};
}

}  // namespace console
