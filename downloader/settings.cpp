#include "downloader/settings.h"

#include "downloader/bounds.h"
#include "downloader/text_util.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace downloader {
namespace {

struct Reader {
    const std::string& file;
    std::string operator()(std::string_view section, std::string_view key,
                           std::string_view fallback = {}) const {
        return platform::profile::read(file, section, key, fallback, kIniValueSize);
    }
    std::string trimmed(std::string_view section, std::string_view key,
                        std::string_view fallback = {}) const {
        return std::string(trim((*this)(section, key, fallback)));
    }
};

std::string log_directory(const Reader& ini, const std::string& program_dir) {
    std::string dir = ini.trimmed("Config", "LogFilePath");
    return !dir.empty() && platform::is_directory(dir) ? dir : program_dir;
}

void read_shared(const Reader& ini, RunSettings& s) {
    s.temp_dir = ini.trimmed("Config", "Tempdir");
    s.dest_dir = ini.trimmed("Config", "DestDir");
    s.connect_via_proxy = ini.trimmed("Config", "Connectviaproxy", "0");
    s.fetched_version = ini.trimmed("Config", "Lastver");
}

void read_http(const Reader& ini, RunSettings& s) {
    s.http_host = ini.trimmed("Config", "HTTPHost");
    s.source_url = ini.trimmed("Config", "SourceURL");
    s.http_proxy_user_name = ini.trimmed("HTTP", "HTTPProxyUserName");
    s.http_proxy_password = ini.trimmed("HTTP", "HTTPProxyPassword");
    s.http_proxy_server = ini.trimmed("HTTP", "HTTPProxyserver");
    s.http_proxy_port = ini.trimmed("HTTP", "HTTPProxyport");
    read_shared(ini, s);
}

void read_ftp(const Reader& ini, RunSettings& s) {
    s.ftp_host = ini("Config", "FtpHost");
    s.ftp_port = ini("Config", "Ftpport");
    s.source_dir = ini.trimmed("Config", "SourceDir");
    s.add_port_to_host = ini("Config", "AddPortToHost");
    s.ftp_proxy_user_name = ini.trimmed("FTP", "FTPProxyUserName");
    s.ftp_proxy_server = ini.trimmed("FTP", "FTPProxyserver");
    s.ftp_proxy_port = ini.trimmed("FTP", "FTPProxyport");
    s.proxy_logon_type = ini.trimmed("FTP", "ProxyLogonType", "0");
    s.socks_version = ini.trimmed("FTP", "SocksVersion");
    s.socks_user_name = ini.trimmed("FTP", "SocksUserName", kDefaultSocksUserName);
    s.socks_password = ini.trimmed("FTP", "SocksPassword", kDefaultSocksPassword);
    s.user_name = ini.trimmed("Config", "Username");
    s.password = ini.trimmed("Config", "Password");
    read_shared(ini, s);
    s.current_version = ini("Config", "Currentver");
}

void read_copy(const Reader& ini, RunSettings& s) {
    s.source_unc_path = ini.trimmed("Config", "SourceUNCPath");
    s.temp_dir = ini.trimmed("Config", "Tempdir");
    s.dest_dir = ini.trimmed("Config", "DestDir");
}

// A box about a directory names the path it looked at, so that the administrator knows which.
std::string naming_directory(std::string_view text, const std::string& dir) {
    return std::string(text) + (dir.empty() ? std::string(" (none is given)") : ": " + dir);
}

std::optional<CheckFailure> check_directories(const RunSettings& s) {
    if (s.temp_dir.empty() || !platform::is_directory(s.temp_dir))
        return CheckFailure{
            "Error : Invalid temporary directory specified in Varnholt.ini. "
            "Aborting FTP download...",
            naming_directory("Invalid temporary directory specified in varnholt.ini", s.temp_dir)};
    if (s.dest_dir.empty() || !platform::is_directory(s.dest_dir))
        return CheckFailure{
            "Error : Invalid destination directory specified in Varnholt.ini. "
            "Aborting FTP download...",
            naming_directory("Invalid destination directory specified in varnholt.ini",
                             s.dest_dir)};
    return std::nullopt;
}

const CheckFailure kInvalidProxy{"Error : Invalid Proxy settings specified", std::nullopt};

std::optional<CheckFailure> check_ftp(const RunSettings& s) {
    if (trim(s.ftp_host).empty())
        return CheckFailure{"Error : Invalid ftp host specified in Varnholt.ini. "
                            "Aborting FTP download...",
                            "Invalid host name in varnholt.ini"};
    if (!to_integer(s.ftp_port))
        return CheckFailure{"Error : Invalid ftp port specified in Varnholt.ini. "
                            "Aborting FTP download...",
                            "Error in varnholt.ini FtpPort address invalid!"};
    if (auto failed = check_directories(s)) return failed;
    if (!s.via_proxy()) return std::nullopt;
    auto logon = to_integer(s.proxy_logon_type);
    if (!logon || *logon < 0 || *logon > 4) return kInvalidProxy;
    if (s.ftp_proxy_user_name.empty() || s.ftp_proxy_server.empty() ||
        s.ftp_proxy_port.empty() || s.proxy_logon_type == "0")
        return kInvalidProxy;
    if (s.proxy_logon_type == "4" && s.socks_version != "4" && s.socks_version != "4a" &&
        s.socks_version != "4A" && s.socks_version != "5")
        return kInvalidProxy;
    return std::nullopt;
}

std::optional<CheckFailure> check_http(const RunSettings& s) {
    if (auto failed = check_directories(s)) return failed;
    if (s.via_proxy() && (s.http_proxy_server.empty() || s.http_proxy_port.empty()))
        return kInvalidProxy;
    return std::nullopt;
}

}  // namespace

Mode mode_of(std::string_view download_type) {
    download_type = trim(download_type);
    if (download_type == "1") return Mode::Ftp;
    if (download_type == "2") return Mode::Http;
    if (download_type == "3") return Mode::Copy;
    return Mode::None;
}

RunSettings read_settings(const std::string& ini_file, const std::string& program_dir) {
    const Reader ini{ini_file};
    RunSettings s;
    s.download_type = ini.trimmed("Config", "DownloadType");
    s.mode = mode_of(s.download_type);
    switch (s.mode) {
        case Mode::Http: read_http(ini, s); break;
        case Mode::Ftp: read_ftp(ini, s); break;
        case Mode::Copy: read_copy(ini, s); break;
        case Mode::None: break;
    }
    s.log_dir = s.mode == Mode::None ? program_dir : log_directory(ini, program_dir);
    s.last_update = ini("Config", "LastUpdate", "Not Available");
    return s;
}

std::optional<CheckFailure> check_settings(const RunSettings& s) {
    switch (s.mode) {
        case Mode::Ftp: return check_ftp(s);
        case Mode::Http: return check_http(s);
        case Mode::Copy: return check_directories(s);
        case Mode::None: break;
    }
    return std::nullopt;
}

}  // namespace downloader
