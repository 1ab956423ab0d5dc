// The run settings: what Readini reads from VARNHOLT.INI for the download mode, and its checks.
#pragma once

#include <optional>
#include <string>

namespace downloader {

enum class Mode { None, Ftp, Http, Copy };

struct RunSettings {
    Mode mode = Mode::None;
    std::string download_type;

    // FTP
    std::string ftp_host;  // as read; tested trimmed
    std::string ftp_port;
    std::string source_dir;
    std::string add_port_to_host;
    std::string ftp_proxy_user_name;  // only tested for presence; never sent
    std::string ftp_proxy_server;
    std::string ftp_proxy_port;
    std::string proxy_logon_type;
    std::string socks_version;
    std::string socks_user_name;
    std::string socks_password;
    std::string user_name;
    std::string password;

    // HTTP
    std::string http_host;
    std::string source_url;
    std::string http_proxy_user_name;
    std::string http_proxy_password;
    std::string http_proxy_server;
    std::string http_proxy_port;

    // copy
    std::string source_unc_path;

    // shared
    std::string temp_dir;
    std::string dest_dir;
    std::string log_dir;  // LogFilePath when it names a directory, else the program directory
    std::string connect_via_proxy;
    std::string fetched_version;  // Lastver, trimmed
    std::string current_version;  // Currentver, as read
    std::string last_update;

    bool via_proxy() const { return connect_via_proxy == "1"; }
};

// The mode of a DownloadType value: exactly "1", "2" or "3" after trimming.
Mode mode_of(std::string_view download_type);

// Reads the keys of the mode that `[Config] DownloadType` selects.
RunSettings read_settings(const std::string& ini_file, const std::string& program_dir);

// A failed check: the log line, and the text of the error box when the check shows one.
struct CheckFailure {
    std::string log_line;
    std::optional<std::string> box_text;
};

// The checks of the mode, in their order; the first that fails.
std::optional<CheckFailure> check_settings(const RunSettings& s);

}  // namespace downloader
