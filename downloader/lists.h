// The run's file list: reading the FTP and HTTP listings, the plain-name rule for names a server
// sends, and the size comparison that drops files already present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace downloader {

struct Entry {
    std::string name;        // the bytes the listing gave, sent back as they are
    std::int64_t size = 0;   // remote size in bytes
    bool directory = false;  // copy runs: a directory of the share, never part of the set
};

// The names of one or more entry lists in order without case (ASCII folding, as local names are
// found), for lookups that hold no second copy of a name.
class FoldedNames {
public:
    void add(const std::vector<Entry>& entries);
    // Orders what was added; call once before find and twins.
    void sort();
    // The entry whose name equals `name` without case, nothing when there is none.
    const Entry* find(std::string_view name) const;
    // Where `name` stands in that order (below size()), for marks of one's own.
    std::optional<std::size_t> position(std::string_view name) const;
    std::size_t size() const { return sorted_.size(); }
    const Entry& at(std::size_t position) const { return *sorted_[position]; }
    // Two entries whose names differ only in case (the one listed first first), if any.
    std::optional<std::pair<const Entry*, const Entry*>> twins() const;

private:
    std::vector<const Entry*> sorted_;
};

struct Listing {
    std::vector<Entry> entries;
    // One log text for each of the first kMaxSkippedLogged listed lines that were skipped (an
    // unsafe name, a missing size), then one that counts the others.
    std::vector<std::string> skipped;
    // Set when the listing cannot stand for a set (a line longer than kMaxListingLine, more than
    // kMaxListingEntries names, two names that differ only in case, a name that is another's
    // temporary name, a name too long to be received, an HTTP size past kMaxFileBytes, an HTML
    // page, no name at all): the reason, and the entries are empty.
    std::optional<std::string> refused;
};

// A name a server sent may become a local file name only when it is plain (platform::is_plain_name:
// not empty, not "." or "..", no '/', '\', ':' or control character, CR and LF included) and at
// most kMaxNameLength bytes.
bool is_plain_name(std::string_view name);

// The FTP listing (NLST data): lines end at CR, LF or CR LF; each line trimmed of blanks and tabs
// is one
// name, a blank line none (another control character at a name's end makes it no plain name:
// it is skipped, never fetched under a name the listing did not give). Sizes are left 0 for the
// SIZE requests. A file that cannot be read is an empty listing, which is refused.
Listing readfilelist(const std::string& path);

// The HTTP listing (dirlist.txt): lines end at CR, LF or CR LF; a blank line is skipped, and a
// line that opens an HTML element ("<html>", "<html lang=...>", "<!DOCTYPE html", any case)
// refuses the listing as an error page; every other line trimmed of blanks and tabs is an entry
// "name size".
Listing readhttpfilelist(const std::string& path);

// The reason entries cannot be received as one set: one is named like the temporary file
// another is received under (compared without case), or a name is too long for its temporary
// name. Nothing when they can.
std::optional<std::string> unreceivable(const std::vector<Entry>& entries);

// Log lines for what the listing names but the install will not take: a name that begins with
// '.' (the install skips those), an empty file that no run fetches since nothing needs it
// (`present`, the entries comparefiles dropped, without a local file). At most
// kMaxSkippedLogged lines, then one that counts the rest.
std::vector<std::string> not_installed(const std::vector<Entry>& fetched,
                                       const std::vector<Entry>& present,
                                       std::string_view temp_dir, std::string_view dest_dir);

// Decimal digits that name more than kMaxFileBytes.
bool is_oversize(std::string_view digits);

// Local path of a fetched file: the name inside `temp_dir`.
std::string local_path(std::string_view temp_dir, std::string_view name);

// The first entry whose local file, or the partial file it is received under, exists in
// `temp_dir` as anything but a regular file of our own user (a symbolic link, a directory, a
// FIFO, another user's file): the log text that names it. Such a file is never opened.
std::optional<std::string> planted_file(const std::vector<Entry>& entries,
                                        std::string_view temp_dir);

// The byte count a fetched file may reach: its announced size.
std::int64_t size_limit(const Entry& entry);

// Drops every entry whose file is already present with its size, in `temp_dir` or else in
// `dest_dir`, and every entry of size 0 with no local file at all. The rest keep their order.
// The dropped entries are moved to `present` when it is given, so that the whole listing is
// still known with each name held once.
void comparefiles(std::vector<Entry>& entries, std::string_view temp_dir, std::string_view dest_dir,
                  std::vector<Entry>* present = nullptr);

}  // namespace downloader
