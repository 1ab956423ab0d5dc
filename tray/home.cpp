#include "tray/home.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/profile.h"
#include "tray/bounds.h"

namespace tray {

std::string Home::path(std::string_view name) const {
    return platform::resolve(platform::join_path(dir_, name));
}

bool Home::findfile(std::string_view name, bool remove) const {
    if (!remove) return platform::exists(path(name));
    return platform::probe_lock(path(name)) != platform::ProbeResult::Refused;
}

std::string Home::read(std::string_view section, std::string_view key,
                       std::string_view fallback) const {
    return platform::profile::read(ini(), section, key, fallback, kIniValueSize);
}

platform::Status Home::write(std::string_view section, std::string_view key,
                             std::string_view value) const {
    return platform::profile::write(ini(), section, key, value);
}

platform::Status Home::start(platform::qt::Launcher& launcher, std::string_view name,
                             const std::vector<std::string>& parameters) const {
    std::vector<std::string> argv{path(name)};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    platform::StartOptions options;
    options.working_directory = dir_;
    platform::Status started = launcher.start(argv, options);
    if (!started)
        std::fprintf(stderr, "Belvane.exe: cannot start %s: %s\n", argv[0].c_str(),
                     started.error().text.c_str());
    return started;
}

}  // namespace tray
