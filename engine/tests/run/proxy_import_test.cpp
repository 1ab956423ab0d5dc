/*
 * Checks how import_ie_proxy copies the registry's proxy settings into a profile file. Each case
 * points platform::registry at its own temporary directory through VARNHOLT_REGISTRY_DIR, writes
 * the registry values and a starting ConnectViaProxy, runs the import, then reads back the proxy
 * host and port, ConnectViaProxy and DownloadType.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "engine/run/startup.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::TempDir;

constexpr const char* kHive = "HKEY_CURRENT_USER";
constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One table row: the registry values to write, the ConnectViaProxy the import starts from, and the
// four profile values expected afterwards.
struct ProxyCase {
    const char* what;
    std::optional<std::string> proxy_server;  // nothing: no value
    std::optional<std::uint32_t> proxy_enable;
    const char* connect_before;  // [Config] ConnectViaProxy before the import
    const char* host;            // expected [HTTP] HTTPProxyServer ("" when not written)
    const char* port;
    const char* connect_after;
    const char* download_type;
};

TEST(ImportIeProxy, TakesTheHttpProxyOfTheRegistry) {
    // Going by the rows, ConnectViaProxy becomes 1 and DownloadType 2 only when ProxyEnable is 1
    // and an http host is found. A ConnectViaProxy already at 1 blocks any write.
    const ProxyCase cases[] = {
        {"single host and port", "proxy.example:8080", 1, "0", "proxy.example", "8080", "1", "2"},
        {"list with the http entry second", "ftp=ftp.example:21;http=web.example:3128;https=s:1",
         0, "0", "web.example", "3128", "0", ""},
        {"http entry last and upper case", "ftp=f:1;HTTP=up.example:81", std::nullopt, "0",
         "up.example", "81", "0", ""},
        {"list without http entry", "ftp=f:1;https=s:2", 1, "0", "", "", "0", ""},
        {"list of the http entry alone", "http=only.example:8000", 1, "0", "only.example", "8000",
         "1", "2"},
        {"list of another entry alone", "ftp=ftp.example:21", 1, "0", "", "", "0", ""},
        {"no colon", "proxy.example", 1, "0", "", "", "0", ""},
        {"no ProxyServer value", std::nullopt, 1, "0", "", "", "0", ""},
        {"proxy already in use", "proxy.example:8080", 1, "1", "", "", "1", ""},
    };
    // A fresh TempDir per case keeps one case's registry values and profile from leaking into the
    // next.
    for (const auto& c : cases) {
        TempDir dir;
        ::setenv("VARNHOLT_REGISTRY_DIR", dir.path().c_str(), 1);
        // Written in every case so the key exists even in the row without ProxyServer; only the
        // later test runs with no key at all.
        ASSERT_TRUE(platform::registry::write_string(kHive, kKey, "ProxyOverride", "<local>").ok());
        if (c.proxy_server) {
            ASSERT_TRUE(platform::registry::write_string(kHive, kKey, "ProxyServer",
                                                         *c.proxy_server).ok());
        }
        if (c.proxy_enable) {
            ASSERT_TRUE(platform::registry::write_dword(kHive, kKey, "ProxyEnable",
                                                        *c.proxy_enable).ok());
        }
        const std::string ini = dir / "VARNHOLT.INI";
        ASSERT_TRUE(platform::profile::write(ini, "Config", "ConnectViaProxy", c.connect_before).ok());

        import_ie_proxy(ini);
        // For "ftp=ftp.example:21;http=web.example:3128;https=s:1" the http entry is split at its
        // colon into web.example and 3128. The "HTTP=" row shows the entry name matches in any
        // case.
        EXPECT_EQ(platform::profile::read(ini, "HTTP", "HTTPProxyServer"), c.host) << c.what;
        EXPECT_EQ(platform::profile::read(ini, "HTTP", "HTTPProxyPort"), c.port) << c.what;
        EXPECT_EQ(platform::profile::read(ini, "Config", "ConnectViaProxy"), c.connect_after) << c.what;
        EXPECT_EQ(platform::profile::read(ini, "Config", "DownloadType"), c.download_type) << c.what;
    }
    ::unsetenv("VARNHOLT_REGISTRY_DIR");
}

TEST(ImportIeProxy, NoRegistryKeyWritesNothing) {
    TempDir dir;
    ::setenv("VARNHOLT_REGISTRY_DIR", dir.path().c_str(), 1);
    const std::string ini = dir / "VARNHOLT.INI";
    testing::write_raw(ini, "[General]\r\nVersion=1\r\n");
    import_ie_proxy(ini);
    // The raw bytes are compared, so even an empty section added by the import would fail.
    EXPECT_EQ(testing::read_raw(ini), "[General]\r\nVersion=1\r\n");
    ::unsetenv("VARNHOLT_REGISTRY_DIR");
}

}  // namespace
}  // namespace engine
