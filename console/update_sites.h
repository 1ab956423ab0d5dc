// The update sites the update window offers: the FTP site list ftpsites.txt and the HTTP site
// list httpsite.txt of the console directory, which every update set brings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

inline constexpr std::string_view kFtpSiteList = "/ftpsites.txt";
inline constexpr std::string_view kHttpSiteList = "/httpsite.txt";

enum class SiteProtocol { Ftp, Http };

// The entries of a site list's text: its fields (commas and line ends separate, a quoted field
// may hold commas), trimmed, empty ones skipped; a field with '#' gives one entry per piece
// (FTP pieces trimmed and empty ones skipped, HTTP pieces as they stand).
std::vector<std::string> site_entries(std::string_view text, SiteProtocol protocol);

// An FTP entry: the host before its first blank and the directory after it, both trimmed.
struct FtpSite {
    std::string host;
    std::string directory;
    bool operator==(const FtpSite&) const = default;
};
// Nothing for an entry without a blank, or with an empty host or directory: it is not offered.
std::optional<FtpSite> ftp_site(std::string_view entry);

// getdirectory: the directory of the first entry in which `siteaddress` occurs (without case):
// the text after the first blank behind that place, trimmed; "" when there is none, or for an
// empty `siteaddress`.
std::string getdirectory(const std::vector<std::string>& entries, std::string_view siteaddress);

// A site list file as read: missing, read, or present but unreadable.
struct SiteListFile {
    enum class Outcome { Missing, Read, Failed };
    Outcome outcome = Outcome::Missing;
    std::vector<std::string> entries;
};
SiteListFile read_site_list(std::string_view path, SiteProtocol protocol);

}  // namespace console
