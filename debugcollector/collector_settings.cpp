#include "debugcollector/collector_settings.h"

#include "platform/files.h"
#include "platform/profile.h"

namespace debugcollector {
namespace {

constexpr std::string_view kGeneral = "General";
constexpr std::string_view kOwnSection = "DebugCollector";

std::string own_setting(const std::string& ini, std::string_view key, std::string_view fallback) {
    std::string value = platform::profile::read(ini, kOwnSection, key);
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

std::string read_general(const std::string& ini, std::string_view key, std::string_view fallback) {
    return platform::profile::read(ini, kGeneral, key, fallback);
}

SupportSettings read_support_settings(const std::string& ini) {
    return {own_setting(ini, "QuilletSupport", kDefaultQuilletSupport),
            own_setting(ini, "HostSupport", kDefaultHostSupport),
            own_setting(ini, "VendorKey", kDefaultVendorKey)};
}

std::string settings_directory(std::string_view value, std::string_view collector_dir) {
    if (value.empty() || value.front() == '/') return std::string(value);
    return platform::join_path(collector_dir, value);
}

}  // namespace debugcollector
