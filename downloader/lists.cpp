#include "downloader/lists.h"

#include <algorithm>
#include <array>
#include <dirent.h>
#include <sys/stat.h>
#include <optional>

#include "downloader/bounds.h"
#include "downloader/fetched_file.h"
#include "downloader/text_util.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace downloader {
namespace {

// Calls `line` for each text line of the file: a line ends at CR, at LF or at CR LF, whichever
// the server used. A last line without an end counts when it is not empty. A line of more than
// kMaxListingLine bytes (a name or an HTTP entry too long for any file) stops the reading: the
// reason is returned. The listing file itself is bounded by what was received
// (kMaxListingBytes), and so is a line.
template <class OnLine>
std::optional<std::string> read_lines(const std::string& path, OnLine line) {
    auto stream = platform::TextStream::open(path, platform::TextStream::Mode::Read, true);
    if (!stream) return std::nullopt;
    std::string current;
    bool after_cr = false;
    std::array<char, kReadBlock> block;
    for (;;) {
        const std::size_t n = stream->read(block);
        for (std::size_t i = 0; i < n; ++i) {
            const char c = block[i];
            const bool lf_of_crlf = after_cr && c == '\n';
            after_cr = c == '\r';
            if (lf_of_crlf) continue;
            if (c == '\r' || c == '\n') {
                line(current);
                current.clear();
            } else if (current.size() == kMaxListingLine) {
                return "Listing refused: a line longer than " + std::to_string(kMaxListingLine) +
                       " bytes";
            } else {
                current += c;
            }
        }
        if (n < block.size()) break;
    }
    if (!current.empty()) line(current);
    return std::nullopt;
}

// Collects the entries and skipped lines of a listing within its bounds.
class ListingBuilder {
public:
    void add(Entry entry) {
        if (listing_.entries.size() == kMaxListingEntries) {
            too_many_ = true;
            return;
        }
        listing_.entries.push_back(std::move(entry));
    }
    void refuse(std::string why) {
        if (!refused_) refused_ = std::move(why);
    }
    bool refused() const { return refused_.has_value(); }
    void skip(std::string why) {
        if (listing_.skipped.size() < kMaxSkippedLogged)
            listing_.skipped.push_back(std::move(why));
        else
            ++skipped_more_;
    }
    Listing done(std::optional<std::string> refused) && {
        if (!refused && too_many_)
            refused = "Listing refused: more than " + std::to_string(kMaxListingEntries) + " names";
        if (!refused) refused = std::move(refused_);
        if (!refused) refused = unreceivable(listing_.entries);
        if (!refused && listing_.entries.empty()) refused = std::string("Listing names no file");
        if (skipped_more_ > 0)
            listing_.skipped.push_back("Skipped " + std::to_string(skipped_more_) +
                                       " further listed lines");
        if (refused) listing_.entries.clear();
        listing_.refused = std::move(refused);
        return std::move(listing_);
    }

private:
    Listing listing_;
    bool too_many_ = false;
    std::size_t skipped_more_ = 0;
    std::optional<std::string> refused_;
};

// Byte order of names without case.
bool folded_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(platform::fold_lower(x)) <
               static_cast<unsigned char>(platform::fold_lower(y));
    });
}

// An error page in place of a listing: a line that opens the html element or declares it.
bool is_html_line(std::string_view line) {
    const std::string upper = platform::to_upper(line);
    if (upper.find("<!DOCTYPE HTML") != std::string::npos) return true;
    for (std::size_t at = upper.find("<HTML"); at != std::string::npos;
         at = upper.find("<HTML", at + 1)) {
        const std::size_t next = at + 5;
        if (next == upper.size()) return true;
        const char c = upper[next];
        if (c == '>' || c == ' ' || c == '\t' || c == '/') return true;
    }
    return false;
}

bool has_suffix_folded(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() &&
           platform::iequals(name.substr(name.size() - suffix.size()), suffix);
}

std::string skipped_name(std::string_view name) {
    return "Skipped listed name \"" + printable(name) + "\": not a plain file name";
}

// The names of one local directory, read once and found without case as every local name is
// (the exact spelling first, else the first equal without case), so that a listing of many
// names costs one reading of the directory and one system call for each name it holds, not a
// search of the path for each name.
class LocalDirectory {
public:
    explicit LocalDirectory(std::string_view dir) : dir_(platform::resolve(dir)) {
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string_view name = e->d_name;
                if (name != "." && name != "..") names_.emplace_back(name);
            }
            ::closedir(d);
        }
        std::sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) {
            return folded_less(a, b) || (!folded_less(b, a) && a < b);
        });
    }

    // The path of `name` (and `suffix`) as spelled in the directory; nothing when it holds none.
    std::optional<std::string> find(std::string_view name, std::string_view suffix = {}) const {
        std::string key(name);
        key += suffix;
        auto it = std::lower_bound(names_.begin(), names_.end(), key,
                                   [](const std::string& a, const std::string& b) {
                                       return folded_less(a, b);
                                   });
        std::optional<std::string> first;
        for (; it != names_.end() && platform::iequals(*it, key); ++it) {
            if (*it == key) return platform::join_path(dir_, *it);
            if (!first) first = platform::join_path(dir_, *it);
        }
        return first;
    }

private:
    std::string dir_;
    std::vector<std::string> names_;
};

// A regular file (links followed) of that size at `path`.
bool present_with_size(const std::optional<std::string>& path, std::int64_t size,
                       bool& regular) {
    struct stat st {};
    regular = path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return regular && st.st_size == size;
}

}  // namespace

void FoldedNames::add(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) sorted_.push_back(&e);
}

void FoldedNames::sort() {
    // Equal names keep the order they were added in.
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const Entry* a, const Entry* b) {
        return folded_less(a->name, b->name);
    });
}

const Entry* FoldedNames::find(std::string_view name) const {
    const auto at = position(name);
    return at ? sorted_[*at] : nullptr;
}

std::optional<std::size_t> FoldedNames::position(std::string_view name) const {
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                     [](const Entry* e, std::string_view n) {
                                         return folded_less(e->name, n);
                                     });
    if (it == sorted_.end() || !platform::iequals((*it)->name, name)) return std::nullopt;
    return static_cast<std::size_t>(it - sorted_.begin());
}

std::optional<std::pair<const Entry*, const Entry*>> FoldedNames::twins() const {
    for (std::size_t i = 1; i < sorted_.size(); ++i)
        if (platform::iequals(sorted_[i - 1]->name, sorted_[i]->name))
            return std::pair{sorted_[i - 1], sorted_[i]};
    return std::nullopt;
}

bool is_plain_name(std::string_view name) {
    return name.size() <= kMaxNameLength && platform::is_plain_name(name);
}

std::optional<std::string> unreceivable(const std::vector<Entry>& entries) {
    for (const Entry& e : entries)
        if (e.name.size() > kMaxFetchedNameLength)
            return "Listing refused: a name of " + std::to_string(e.name.size()) +
                   " bytes, longer than the " + std::to_string(kMaxFetchedNameLength) +
                   " a file is received under: " + printable(e.name);
    // Local names are found without case: two names that differ only in case would be one
    // file, and the set would not be the one listed.
    FoldedNames names;
    names.add(entries);
    names.sort();
    if (const auto twins = names.twins())
        return "Listing refused: " + printable(twins->first->name) + " and " +
               printable(twins->second->name) + " differ only in case";
    // A file is received under its name and kPartialSuffix: a listed file of that name would be
    // destroyed by the transfer, or continued from the wrong bytes.
    for (const Entry& e : entries) {
        if (!has_suffix_folded(e.name, kPartialSuffix)) continue;
        const std::string_view own =
            std::string_view(e.name).substr(0, e.name.size() - kPartialSuffix.size());
        if (const Entry* other = names.find(own))
            return "Listing refused: " + printable(e.name) + " is the name " +
                   printable(other->name) + " is received under";
    }
    return std::nullopt;
}

std::vector<std::string> not_installed(const std::vector<Entry>& fetched,
                                       const std::vector<Entry>& present,
                                       std::string_view temp_dir, std::string_view dest_dir) {
    std::vector<std::string> lines;
    std::size_t more = 0;
    auto note = [&](const Entry& e, std::string_view why) {
        if (lines.size() < kMaxSkippedLogged)
            lines.push_back("Listed file -" + printable(e.name) + " is not installed: " +
                            std::string(why));
        else
            ++more;
    };
    constexpr std::string_view kDotFile = "the install skips names that begin with '.'";
    for (const Entry& e : fetched)
        if (!e.directory && e.name.starts_with('.')) note(e, kDotFile);
    for (const Entry& e : present) {
        if (e.directory) continue;
        if (e.name.starts_with('.'))
            note(e, kDotFile);
        else if (e.size == 0 && !platform::is_regular_file(local_path(temp_dir, e.name)) &&
                 !platform::is_regular_file(local_path(dest_dir, e.name)))
            note(e, "an empty file, which no run fetches");
    }
    if (more > 0)
        lines.push_back("Listed files not installed: " + std::to_string(more) + " more");
    return lines;
}

Listing readfilelist(const std::string& path) {
    ListingBuilder listing;
    auto refused = read_lines(path, [&](std::string_view text) {
        const std::string_view name = trim_blanks(text);
        if (name.empty()) return;
        if (is_plain_name(name))
            listing.add({std::string(name), 0});
        else
            listing.skip(skipped_name(name));
    });
    return std::move(listing).done(std::move(refused));
}

Listing readhttpfilelist(const std::string& path) {
    ListingBuilder listing;
    auto refused = read_lines(path, [&](std::string_view text) {
        const std::string_view entry = trim_blanks(text);
        if (entry.empty() || listing.refused()) return;
        // An error page answered as the listing: no line of it is a listed file.
        if (is_html_line(entry)) {
            listing.refuse("Listing refused: an HTML page, not a listing");
            return;
        }
        const std::size_t blank = entry.find(' ');
        const std::string_view name = entry.substr(0, blank);
        if (!is_plain_name(name)) {
            listing.skip(skipped_name(entry));
            return;
        }
        std::string_view digits;
        if (blank != std::string_view::npos) digits = trim(entry.substr(blank));
        if (is_oversize(digits)) {
            listing.refuse("Listing refused: " + printable(name) + " announces " +
                           printable(digits) + " bytes, more than " +
                           std::to_string(kMaxFileBytes));
            return;
        }
        const std::optional<std::int64_t> size = to_size(digits);
        if (!size) {
            listing.skip("Skipped listed entry \"" + printable(entry) + "\": no size in bytes");
            return;
        }
        listing.add({std::string(name), *size});
    });
    return std::move(listing).done(std::move(refused));
}

bool is_oversize(std::string_view digits) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // More digits than the bound has is past it whatever they say.
    const std::string bound = std::to_string(kMaxFileBytes);
    if (digits.size() != bound.size()) return digits.size() > bound.size();
    return digits > bound;
}

std::string local_path(std::string_view temp_dir, std::string_view name) {
    return platform::join_path(temp_dir, name);
}

std::optional<std::string> planted_file(const std::vector<Entry>& entries,
                                        std::string_view temp_dir) {
    const LocalDirectory temp(temp_dir);
    for (const Entry& e : entries) {
        for (std::string_view suffix : {std::string_view(), kPartialSuffix}) {
            const auto p = temp.find(e.name, suffix);
            if (p && !own_regular_file_or_missing(*p))
                return "Not downloaded file -" + e.name + ": " + *p +
                       " is a link or not a regular file of ours; not followed";
        }
    }
    return std::nullopt;
}

std::int64_t size_limit(const Entry& entry) { return entry.size; }

void comparefiles(std::vector<Entry>& entries, std::string_view temp_dir,
                  std::string_view dest_dir, std::vector<Entry>* present) {
    const LocalDirectory temp(temp_dir), dest(dest_dir);
    auto dropped = [&](const Entry& e) {
        bool regular = false;
        const bool in_temp = present_with_size(temp.find(e.name), e.size, regular);
        if (regular) return in_temp;
        const bool in_dest = present_with_size(dest.find(e.name), e.size, regular);
        if (regular) return in_dest;
        return e.size == 0;
    };
    std::size_t kept = 0;
    for (Entry& e : entries) {
        if (!dropped(e)) {
            if (&entries[kept] != &e) entries[kept] = std::move(e);
            ++kept;
        } else if (present) {
            present->push_back(std::move(e));
        }
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

}  // namespace downloader
