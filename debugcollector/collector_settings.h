// What the collector reads from the settings file: [General] of VARNHOLT.INI, each value
// trimmed, and its own settings in [DebugCollector].
//
// The collector's own settings (defaults below, used when a key is missing or empty):
//   [DebugCollector] QuilletSupport  support address offered for host kind "1.0"
//                    HostSupport     support address offered for host kinds "2.0" and "3.0"
//                    VendorKey       the VPOP3 vendor's registry key under
//                                    HKEY_LOCAL_MACHINE\SOFTWARE
#pragma once

#include <string>
#include <string_view>

namespace debugcollector {

inline constexpr std::string_view kDefaultQuilletSupport = "quillet-support@example.com";
inline constexpr std::string_view kDefaultHostSupport = "mail-support@example.com";
inline constexpr std::string_view kDefaultVendorKey = "ExampleVendor";

// Host kinds of [General] VarnholtPInfo.
inline constexpr std::string_view kQuilletHost = "1.0";
inline constexpr std::string_view kVpop3Host = "2.0";
inline constexpr std::string_view kOtherHost = "3.0";

// A [General] value, trimmed; `fallback` when the file or the key is missing.
std::string read_general(const std::string& ini, std::string_view key, std::string_view fallback = {});

struct SupportSettings {
    std::string quillet_support;
    std::string host_support;
    std::string vendor_key;
};

SupportSettings read_support_settings(const std::string& ini);

// A directory named in the settings: an absolute path as it stands, a relative one below the
// collector's directory (never below whatever directory the collector was started in); empty
// stays empty.
std::string settings_directory(std::string_view value, std::string_view collector_dir);

}  // namespace debugcollector
