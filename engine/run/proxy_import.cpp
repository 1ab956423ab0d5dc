// First-run import of the browser's HTTP proxy from the user's registry into the settings file.
#include <optional>
#include <string>

#include "engine/base/bounds.h"
#include "engine/base/paths.h"
#include "engine/base/run_context.h"
#include "engine/run/startup.h"
#include "engine/base/strings.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace engine {

namespace {

constexpr std::string_view kHive = "HKEY_CURRENT_USER";
constexpr std::string_view kInternetSettings =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The entry of a ProxyServer list that names the HTTP proxy.
constexpr std::string_view kHttpEntry = "http=";

struct HttpProxy {
    std::string host;
    std::string port;
};

// ProxyServer is one "host:port" for every protocol, or a list "ftp=...;http=host:port;...".
// A list of one entry has no ';' but still names its protocol: "http=host:port" is no host
// "http=host", and "ftp=host:port" names no HTTP proxy.
std::optional<HttpProxy> http_proxy_of(std::string_view server) {
    if (server.find_first_of(";=") != std::string_view::npos) {
        std::size_t at = find_text(server, kHttpEntry);
        if (at == kNoPosition) return std::nullopt;
        server.remove_prefix(at + kHttpEntry.size());
        server = server.substr(0, server.find(';'));
    }
    std::size_t colon = server.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return HttpProxy{std::string(server.substr(0, colon)), std::string(server.substr(colon + 1))};
}

}  // namespace

void import_ie_proxy(std::string_view settings_file) {
    if (switch_on(platform::profile::read(settings_file, "Config", "ConnectViaProxy", "0",
                                          bounds::kKeyBuffer)))
        return;
    if (!platform::registry::key_exists(kHive, kInternetSettings)) return;

    // A value longer than its buffer cannot be read whole; a cut one would name a wrong host.
    std::string server =
        platform::registry::read_string(kHive, kInternetSettings, "ProxyServer").value_or("");
    if (server.size() >= bounds::kProxyServerBuffer) return;
    auto proxy = http_proxy_of(server);
    if (!proxy) return;
    (void)write_ini("HTTP", "HTTPProxyPort", proxy->port, settings_file);
    (void)write_ini("HTTP", "HTTPProxyServer", proxy->host, settings_file);

    auto enable = platform::registry::read_bytes(kHive, kInternetSettings, "ProxyEnable");
    if (enable && !enable->empty() && enable->size() <= bounds::kProxyEnableBytes &&
        enable->front() == 1) {
        (void)write_ini("Config", "ConnectViaProxy", "1", settings_file);
        (void)write_ini("Config", "DownloadType", "2", settings_file);
    }
}

}  // namespace engine
