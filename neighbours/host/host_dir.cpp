#include "neighbours/host/host_dir.h"

#include "neighbours/host/queue_names.h"
#include "neighbours/host/text.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/profile.h"

namespace host {

std::string HostDir::path(std::string_view name) const { return platform::join_path(root_, name); }

platform::Result<std::string> HostDir::queue_directory(std::string_view key) const {
    for (std::string_view known : kQueueKeys) {
        if (!platform::iequals(known, key)) continue;
        std::string dir = platform::profile::read(settings_file(), "Directories", known);
        if (dir.empty())
            return platform::Error{
                0, "no [Directories] " + std::string(known) + " in " + settings_file()};
        return dir;
    }
    return platform::Error{0, "unknown queue " + std::string(key) + " (LocalQ or RemoteQ)"};
}

std::vector<std::string> HostDir::queue_directories() const {
    std::vector<std::string> out;
    for (std::string_view key : kQueueKeys) {
        auto dir = queue_directory(key);
        if (dir && platform::is_directory(dir.value())) out.push_back(dir.value());
    }
    return out;
}

std::vector<std::string> HostDir::queue_files() const {
    std::vector<std::string> out;
    for (const std::string& dir : queue_directories())
        for (const auto& entry : platform::find_files(dir, kQueuedPattern))
            if (!entry.is_directory) out.push_back(platform::join_path(dir, entry.name));
    return out;
}

bool HostDir::is_local_domain(std::string_view domain) const {
    if (domain.empty()) return false;
    const std::string settings = settings_file();
    if (platform::iequals(domain, platform::profile::read(settings, "Domain", "DomainName")) ||
        platform::iequals(domain, platform::profile::read(settings, "Special", "OutBoundDomain")))
        return true;
    for (const std::string& section : platform::profile::section_names(path(kDomainsFile)))
        if (platform::iequals(domain, section)) return true;
    auto table = platform::read_whole_file(path(kTranslationFile));
    if (!table) return false;
    for (std::string_view line : split_lines(*table)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        for (std::string_view side : {line.substr(0, eq), line.substr(eq + 1)}) {
            side = trim(side);
            if (!side.empty() && side.front() == '@') side.remove_prefix(1);
            if (platform::iequals(domain, side)) return true;
        }
    }
    return false;
}

}  // namespace host
