// The settings module editini: the console's one layer between its windows and the INI-form
// files of the system (VARNHOLT.INI, the host's QUILLET.INI, VERINFO.INI and Tesmurak.ini), over
// the platform's profile functions, so that the console reads and writes exactly as the other
// programs do. It keeps no file open.
//
// A file is named by a directory and a file name that begins with '/', joined with nothing
// between them. consoledir and hostdir never end in '/' (the root is held as ""), so a program
// in the root still gets exactly one '/' before the file name.
//
// Values are 8-bit Windows-1252 text as the files hold them; the windows convert at the widget
// (platform/qt/text.h), so every byte round-trips.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::qt {
class MessageBoxes;
}

namespace console {

// File names as the console joins them to consoledir or hostdir (names compare without case).
inline constexpr std::string_view kSettingsFile = "/varnholt.ini";
inline constexpr std::string_view kHostSettingsFile = "/quillet.ini";
inline constexpr std::string_view kVersionFile = "/VERINFO.INI";
inline constexpr std::string_view kDispatcherSettingsFile = "/tesmurak.ini";

// The three strings every window of the console shares, and the operations on them.
class Editini {
public:
    // The value passed into a write and out of a read.
    std::string inivalue;
    // The console's own directory, without a trailing '/'.
    std::string consoledir;
    // The host mail server's directory.
    std::string hostdir;

    // inivalue := [section] key of directory & fileName, or "" when the file, the section or the
    // key is missing. The whole value: nothing is cut.
    const std::string& ReadIniValue(std::string_view directory, std::string_view fileName,
                                    std::string_view key, std::string_view section);

    // Trims inivalue (the trimmed text stays in it) and writes it as [section] key, creating the
    // file (mode 0600), the section and the key as needed.
    platform::Status WriteIniValue(std::string_view directory, std::string_view fileName,
                                   std::string_view key, std::string_view section);

    // Writes the trimmed inivalue only when the key reads back blank (missing, empty or only
    // blanks); otherwise writes nothing and inivalue receives the value the key holds.
    platform::Status WriteIniDefault(std::string_view directory, std::string_view fileName,
                                     std::string_view key, std::string_view section);

    // consoledir := the program's own directory in the form of short_path.
    void ResolveAppDirectory();
    // hostdir := short_path(hostdir).
    void ShortenHostPath();
};

// Blanks (spaces and TABs) trimmed from both ends.
std::string trimmed(std::string_view text);

// The absolute, normalised form of a path without a trailing '/'; the root becomes "". A relative
// path is taken from the working directory. The path need not exist.
std::string absolute_path(std::string_view path);

// absolute_path of an existing file or directory, spelled as on disk (names resolved without
// case); "" when nothing exists at the path.
std::string short_path(std::string_view path);

// The list's items in order, unchanged (blanks around an item stay). A list of fewer than 25
// items fills the array of 25 slots: slots without an item hold "*", the last one "". A longer
// list gives one slot per item, so no item is lost. Callers take every slot that is not "*" and
// not blank.
std::vector<std::string> SplitCommaList(std::string_view list);

// True for a dotted IPv4 address of the accepted form: blanks around it, four decimal parts of
// 0 to 254, a zero written "0".
bool is_valid_ip_address(std::string_view address);

// is_valid_ip_address; when it fails, shows the warning "Invalid IP address specified!".
bool ValidateIpAddress(std::string_view address, platform::qt::MessageBoxes& boxes);

// 1 for a domain name of letters, digits, '-', '.' and '_' (any case, blanks around it) or "*"
// alone; -1 otherwise, the empty name included.
int ValidateDomainName(std::string_view domain);

// The fields of comma-separated text: a comma or a line end (CR LF, LF or CR) ends a field; the
// blanks that lead a field are dropped; a field in double quotes may hold commas and line ends,
// and the quotes (and anything between the closing quote and the next delimiter) are dropped.
std::vector<std::string> read_fields(std::string_view text);

// The value that follows key & separator in a text file of such fields, or "". Fields are
// trimmed; empty ones and those beginning with '#' are passed over; blanks and '@' are removed
// before the match, which ignores case. A missing or unreadable file gives "".
std::string LookupKeyValueFile(std::string_view path, std::string_view key,
                               std::string_view separator);

}  // namespace console
