/*
 * Turns a site list file's text into entries, splits an FTP entry into host and directory, and
 * finds the directory for a site address. read_site_list reads the file and passes its text to
 * site_entries. Its entries are what ftp_site and getdirectory work on.
 */
#include "console/update_sites.h"

#include "console/editini.h"
#include "platform/files.h"
#include "platform/names.h"

namespace console {

namespace {

constexpr char kPieceSeparator = '#';
constexpr std::string_view kBlanks = " \t";

}  // namespace

std::vector<std::string> site_entries(std::string_view text, SiteProtocol protocol) {
    std::vector<std::string> entries;
    for (const std::string& raw : read_fields(text)) {
        const std::string field = trimmed(raw);
        if (field.empty()) continue;
        // A field without '#' is kept as one trimmed entry, whatever the protocol.
        if (field.find(kPieceSeparator) == std::string::npos) {
            entries.push_back(field);
            continue;
        }
        std::string_view rest = field;
        for (bool more = true; more;) {
            const auto at = rest.find(kPieceSeparator);
            more = at != std::string_view::npos;
            const std::string_view piece = rest.substr(0, at);
            if (more) rest.remove_prefix(at + 1);
            // HTTP keeps every piece as it stands, empty ones included, so "a##b" gives "a", "",
            // "b". Other protocols trim each piece and drop blank ones, giving "a", "b".
            if (protocol == SiteProtocol::Http) {
                entries.emplace_back(piece);
            } else if (std::string t = trimmed(piece); !t.empty()) {
                entries.push_back(std::move(t));
            }
        }
    }
    return entries;
}

std::optional<FtpSite> ftp_site(std::string_view entry) {
    const auto blank = entry.find_first_of(kBlanks);
    if (blank == std::string_view::npos) return std::nullopt;
    // The host is the text before the first blank or tab, and the directory is everything after
    // it, both trimmed. For example, "host  /pub " gives "host" and "/pub".
    FtpSite site{trimmed(entry.substr(0, blank)), trimmed(entry.substr(blank + 1))};
    if (site.host.empty() || site.directory.empty()) return std::nullopt;
    return site;
}

std::string getdirectory(const std::vector<std::string>& entries, std::string_view siteaddress) {
    if (siteaddress.empty()) return {};
    const std::string wanted = platform::to_lower_ansi(siteaddress);
    for (const std::string& entry : entries) {
        // Matching is a case-insensitive substring search; the first entry containing the address
        // wins. Its directory is whatever follows the first blank at or after the match.
        const auto at = platform::to_lower_ansi(entry).find(wanted);
        if (at == std::string::npos) continue;
        const auto blank = entry.find_first_of(kBlanks, at);
        return blank == std::string::npos ? std::string() : trimmed(entry.substr(blank + 1));
    }
    return {};
}

SiteListFile read_site_list(std::string_view path, SiteProtocol protocol) {
    // A missing file gives a default SiteListFile, while an unreadable one gives Failed with no
    // entries.
    if (!platform::exists(path)) return {};
    const auto text = platform::read_whole_file(path);
    if (!text) return {SiteListFile::Outcome::Failed, {}};
    return {SiteListFile::Outcome::Read, site_entries(*text, protocol)};
}

}  // namespace console
