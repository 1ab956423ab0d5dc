// The update and proxy window's values apart from its widgets: what opening loads, the save
// checks in their order with the page and control each failure brings forward, the emptying of
// the downloader's temporary directory, and what a save writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace console {

class Editini;

namespace update_texts {
inline constexpr std::string_view kCaption = "Anti-Virus Update ";
inline constexpr std::string_view kInvalidFtpSite = "Invalid FTP download site selected!";
inline constexpr std::string_view kInvalidHttpSite = "Invalid HTTP download site selected!";
inline constexpr std::string_view kInvalidPort = "Invalid port specified!";
inline constexpr std::string_view kInvalidFtpUser = "Invalid ftp username specified!";
inline constexpr std::string_view kInvalidFtpPassword = "Invalid ftp password specified!";
inline constexpr std::string_view kInvalidSocks = "Invalid Socks version selected!";
inline constexpr std::string_view kCannotEmptyTemp =
    "Cannot empty temp directory! Please ensure that Antivirus Downloader is inactive.";
inline constexpr std::string_view kFtpListUnreadable =
    "Error reading download sites from Ftpsites.txt file. Do you wish to use the default site?";
inline constexpr std::string_view kHttpListUnreadable =
    "Error reading download sites from httpsite.txt file. Do you wish to use the default site?";
// Shown when the settings file refuses a write; the platform's reason follows.
inline constexpr std::string_view kSaveFailed = "The settings could not be saved: ";
}  // namespace update_texts

// Settings of the console itself, in [Config], read with these defaults when missing or blank:
// the password of the anonymous FTP login that every save writes into [Config] Password, and
// the sites offered when a site list cannot be read (an FTP host, a blank and its directory;
// a URL).
inline constexpr std::string_view kAnonymousPasswordKey = "AnonymousPassword";
inline constexpr std::string_view kDefaultAnonymousPassword = "kelpturn";
inline constexpr std::string_view kDefaultFtpSiteKey = "DefaultFTPSite";
inline constexpr std::string_view kDefaultFtpSite = "ftp.varnholt.example /pub/update";
inline constexpr std::string_view kDefaultHttpSiteKey = "DefaultHTTPSite";
inline constexpr std::string_view kDefaultHttpSite = "http://www.varnholt.example/pub/update";

// The port range a proxy port must lie in, both ends excluded.
inline constexpr double kPortAbove = 0;
inline constexpr double kPortBelow = 65536;

enum class DownloadMode { None, Ftp, Http };           // OptFTP / OptHTTP; [Config] DownloadType
enum class LogonType { User = 1, Open, Pasv, Socks };  // Optuser .. Optsocks; [FTP] ProxyLogonType

// The three pages of SelectionTab, in tab order.
enum class UpdatePage { General = 0, Ftp = 1, Http = 2 };

// Every value the window shows, by control.
struct UpdateForm {
    DownloadMode mode = DownloadMode::None;
    bool via_proxy = false;           // Chkproxyenabled
    std::string http_proxy_host;      // Txthttphost
    std::string http_proxy_port;      // Txthttpport
    std::string http_proxy_user;      // TxtHTTPUser
    std::string http_proxy_password;  // TxtHTTPPassword
    std::string ftp_site;             // FtpServerList's text
    std::string ftp_directory;        // txtdirectory
    std::string ftp_proxy_host;       // Txtproxyip
    std::string ftp_proxy_port;       // txtproxyport
    std::string ftp_proxy_user;       // Txtproxyusername
    std::string ftp_proxy_password;   // Txtproxypassword
    LogonType logon = LogonType::User;
    std::string socks_version;  // Cbosocksver's text
    std::string http_site;      // HTTPServerList's text

    bool operator==(const UpdateForm&) const = default;
};

// What opening keeps beside the controls.
struct UpdateState {
    bool autodownloadon = false;
    std::optional<std::string> loadedsite;  // set only when the stored mode is FTP or HTTP
    std::string lastsite;                   // the last site picked from either list
};

struct LoadedUpdate {
    UpdateForm form;
    UpdateState state;
};

// filldetails without the site lists.
LoadedUpdate load_update(Editini& ini);

// The items of Cbosocksver, and the versions a save accepts (exactly as typed).
const std::vector<std::string>& socks_items();
bool is_socks_version(std::string_view text);

// The port value of a box: the number its text begins with, blanks ignored, without its
// fraction; 0 when there is none.
double port_value(std::string_view text);
bool is_valid_port(std::string_view text);

// A failed save check: its step (1 to 11), message, page, the control that gets the focus ("" for
// none) and whether the page comes forward before the message (the two site checks) or after.
struct UpdateCheckFailure {
    int step = 0;
    std::string_view message;
    UpdatePage page = UpdatePage::General;
    std::string_view focus;
    bool page_first = false;
};

// The save checks in their order; the first that fails ends them. The port boxes of checks that
// passed are rewritten in `form` as the checks go (Txthttpport trimmed after step 4, the FTP
// proxy port and after step 11 the HTTP proxy port as their bare numbers).
std::optional<UpdateCheckFailure> check_update(UpdateForm& form, const UpdateState& state);

// True when the save must empty the temporary directory first: the chosen mode's site, trimmed,
// differs from the site that was loaded.
bool site_changed(const UpdateForm& form, const UpdateState& state);

// deletetempfiles: deletes every file of [Config] TempDir (sub-directories stay); nothing to do
// when the key is empty or names nothing. While the downloader holds one of the files (it locks
// each file it writes) nothing is deleted and the error names that file; otherwise it stops at
// the first file it cannot delete.
platform::Status deletetempfiles(Editini& ini);

// savedetails' writes for a form that passed check_update, in the window's order. Stops at the
// first write that fails.
platform::Status save_update(const UpdateForm& form, Editini& ini);

// One of the console's own settings above: [Config] key, or `fallback` when it is blank.
std::string console_setting(Editini& ini, std::string_view key, std::string_view fallback);
std::string anonymous_password(Editini& ini);

}  // namespace console
