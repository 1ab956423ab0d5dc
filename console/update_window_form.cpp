/*
 * Reads the update settings from the console settings file into a form and a state, checks a form
 * before it is saved, and writes it back. load_update supplies the values that show_form displays.
 * check_update and site_changed then judge the edited form against the state taken at load. After
 * them, deletetempfiles and save_update act on the temp directory and the settings file. Ports
 * pass through port_value, which keeps the whole part of Val's result.
 */
#include "console/update_window_form.h"

#include <cmath>

#include "console/editini.h"
#include "console/key_writes.h"
#include "console/number_rules.h"
#include "console/texts.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace console {

namespace {

using namespace update_texts;

// The whole part of the port as digits without a fraction; for a value of 8080.9 the text is
// "8080".
std::string port_text(std::string_view text) {
    return std::to_string(static_cast<long>(port_value(text)));
}

}  // namespace

std::string anonymous_password(Editini& ini) {
    return console_setting(ini, kAnonymousPasswordKey, kDefaultAnonymousPassword);
}

// An empty value is treated as unset, so a key written empty still yields the fallback.
std::string console_setting(Editini& ini, std::string_view key, std::string_view fallback) {
    std::string value = ini.ReadIniValue(ini.consoledir, kSettingsFile, key, "Config");
    return value.empty() ? std::string(fallback) : value;
}

LoadedUpdate load_update(Editini& ini) {
    auto read = [&](std::string_view section, std::string_view key) -> std::string {
        return ini.ReadIniValue(ini.consoledir, kSettingsFile, key, section);
    };
    LoadedUpdate loaded;
    UpdateForm& f = loaded.form;
    UpdateState& s = loaded.state;
    // Only the text "1" counts as on; any other value or a missing key is off.
    s.autodownloadon = read("Config", "AutomaticDownload") == "1";
    f.http_proxy_host = read("HTTP", "HTTPProxyServer");
    f.http_proxy_user = read("HTTP", "HTTPProxyUserName");
    f.http_proxy_password = read("HTTP", "HTTPProxypassword");
    f.ftp_site = read("Config", "FtpHost");
    f.ftp_directory = read("Config", "SourceDir");
    f.http_proxy_port = read("HTTP", "HTTPProxyPort");
    f.http_site = read("Config", "SourceURL");
    f.ftp_proxy_host = read("FTP", "FTPProxyServer");
    f.ftp_proxy_user = read("FTP", "FTPProxyUserName");
    f.ftp_proxy_password = read("FTP", "FTPProxyPassword");
    f.ftp_proxy_port = read("FTP", "FTPProxyPort");
    f.via_proxy = read("Config", "ConnectViaProxy") == "1";
    const std::string logon = read("FTP", "ProxyLogonType");
    // Values other than "2", "3" and "4" leave the form's default logon.
    if (logon == "2") f.logon = LogonType::Open;
    if (logon == "3") f.logon = LogonType::Pasv;
    if (logon == "4") f.logon = LogonType::Socks;
    f.socks_version = read("FTP", "SocksVersion");
    const std::string type = read("Config", "DownloadType");
    // loadedsite is set only for DownloadType 1 or 2, to that mode's site as read; otherwise both
    // it and the mode stay unset.
    if (type == "1") {
        f.mode = DownloadMode::Ftp;
        s.loadedsite = f.ftp_site;
    } else if (type == "2") {
        f.mode = DownloadMode::Http;
        s.loadedsite = f.http_site;
    }
    return loaded;
}

const std::vector<std::string>& socks_items() {
    static const std::vector<std::string> items = {"4", "4A", "5"};
    return items;
}

// Also accepts a lower-case "4a", which socks_items doesn't list, so this typed version passes.
bool is_socks_version(std::string_view text) {
    return text == "4" || text == "4A" || text == "4a" || text == "5";
}

double port_value(std::string_view text) { return std::trunc(Val(text)); }

bool is_valid_port(std::string_view text) {
    const double port = port_value(text);
    // Both bounds are excluded: a port equal to kPortAbove or kPortBelow is refused.
    return port > kPortAbove && port < kPortBelow;
}

std::optional<UpdateCheckFailure> check_update(UpdateForm& f, const UpdateState& state) {
    using enum UpdatePage;
    const bool ftp = f.mode == DownloadMode::Ftp;
    const bool http = f.mode == DownloadMode::Http;
    // The first failed check is returned and later checks don't run; with neither mode selected,
    // nothing is checked.
    if (ftp && trimmed(f.ftp_site).empty())
        return UpdateCheckFailure{1, kInvalidFtpSite, Ftp, "FtpServerList", true};
    if (http && trimmed(f.http_site).empty())
        return UpdateCheckFailure{2, kInvalidHttpSite, Http, "", true};
    if (http && f.via_proxy) {
        if (!is_valid_ip_address(f.http_proxy_host))
            return UpdateCheckFailure{3, texts::kInvalidAddress, General, "Txthttphost"};
        if (!is_valid_port(f.http_proxy_port))
            return UpdateCheckFailure{4, kInvalidPort, General, "Txthttpport"};
        // The HTTP port is only trimmed here, not rewritten through port_text.
        f.http_proxy_port = trimmed(f.http_proxy_port);
    }
    if (ftp && f.via_proxy) {
        if (!is_valid_ip_address(f.ftp_proxy_host))
            return UpdateCheckFailure{5, texts::kInvalidAddress, Ftp, "Txtproxyip"};
        if (!is_valid_port(f.ftp_proxy_port))
            return UpdateCheckFailure{6, kInvalidPort, Ftp, "txtproxyport"};
        // Rewritten before the user and password checks, so a later failure still hands back the
        // normalized port.
        f.ftp_proxy_port = port_text(f.ftp_proxy_port);
        if (trimmed(f.ftp_proxy_user).empty())
            return UpdateCheckFailure{7, kInvalidFtpUser, Ftp, "Txtproxyusername"};
        if (trimmed(f.ftp_proxy_password).empty())
            return UpdateCheckFailure{8, kInvalidFtpPassword, Ftp, "Txtproxypassword"};
        if (f.logon == LogonType::Socks && !is_socks_version(f.socks_version))
            return UpdateCheckFailure{9, kInvalidSocks, Ftp, "Cbosocksver"};
        // With automatic download on, the FTP proxy path also demands a valid HTTP proxy and
        // normalizes its port.
        if (state.autodownloadon) {
            if (!is_valid_ip_address(f.http_proxy_host))
                return UpdateCheckFailure{10, texts::kInvalidAddress, General, "Txthttphost"};
            if (!is_valid_port(f.http_proxy_port))
                return UpdateCheckFailure{11, kInvalidPort, General, "Txthttpport"};
            f.http_proxy_port = port_text(f.http_proxy_port);
        }
    }
    return std::nullopt;
}

bool site_changed(const UpdateForm& f, const UpdateState& state) {
    // A state without a loaded site compares against "", so any non-empty site in that mode counts
    // as changed.
    const std::string loaded = state.loadedsite.value_or("");
    if (f.mode == DownloadMode::Ftp) return trimmed(f.ftp_site) != loaded;
    if (f.mode == DownloadMode::Http) return trimmed(f.http_site) != loaded;
    return false;
}

platform::Status deletetempfiles(Editini& ini) {
    const std::string dir = ini.ReadIniValue(ini.consoledir, kSettingsFile, "TempDir", "config");
    // No TempDir setting, or no such directory, counts as success.
    if (dir.empty() || !platform::exists(dir)) return {};
    std::vector<std::string> files;
    // Only files at the top level are collected; subdirectories and their contents stay.
    for (const platform::DirEntry& entry : platform::find_files(dir, "*.*"))
        if (!entry.is_directory) files.push_back(platform::join_path(dir, entry.name));
    // A running downloader holds the file it writes: then none is deleted, so that the files it
    // has fetched in this run stay with it.
    for (const std::string& file : files)
        if (platform::locked_elsewhere(file))
            return platform::Error{EBUSY, "cannot delete (in use): " + file};
    // One failed removal stops the loop, and files removed before it stay removed.
    for (const std::string& file : files)
        if (platform::Status s = platform::remove_file(file); !s) return s;
    return {};
}

platform::Status save_update(const UpdateForm& f, Editini& ini) {
    // The socks version is written only with the Socks logon; otherwise it is passed as nullopt,
    // like DownloadType.
    const bool socks = f.logon == LogonType::Socks;
    std::optional<std::string> type;  // neither mode selected: the key stays as it is
    if (f.mode == DownloadMode::Ftp) type = "1";
    if (f.mode == DownloadMode::Http) type = "2";
    // FtpPort, UserName and Password get fixed values and the configured anonymous password on
    // every save, whatever the form holds.
    const KeyWrite writes[] = {
        {"Config", "FtpHost", f.ftp_site},
        {"Config", "SourceURL", f.http_site},
        {"Config", "SourceDir", f.ftp_directory},
        {"Config", "FtpPort", "21"},
        {"Config", "UserName", "anonymous"},
        {"Config", "Password", anonymous_password(ini)},
        {"Config", "DownloadType", type},
        {"Config", "ConnectViaProxy", switch_text(f.via_proxy)},
        {"FTP", "FTPProxyServer", f.ftp_proxy_host},
        {"FTP", "FTPProxyUserName", f.ftp_proxy_user},
        {"FTP", "FTPProxyPassword", f.ftp_proxy_password},
        {"FTP", "FTPProxyPort", f.ftp_proxy_port},
        {"FTP", "ProxyLogonType", std::to_string(static_cast<int>(f.logon))},
        {"FTP", "SocksVersion", socks ? std::optional(f.socks_version) : std::nullopt},
        {"HTTP", "HTTPProxyServer", f.http_proxy_host},
        {"HTTP", "HTTPProxyUserName", f.http_proxy_user},
        {"HTTP", "HTTPProxyPassword", f.http_proxy_password},
        {"HTTP", "HTTPProxyPort", f.http_proxy_port},
    };
    return write_keys(ini, writes);
}

}  // namespace console
