#include "downloader/lists.h"

#include <algorithm>
#include <array>
#include <optional>

#include "downloader/bounds.h"
#include "downloader/fetched_file.h"
#include "downloader/text_util.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace downloader {
namespace {

// Calls `line` for each text line of the file: a line ends at CR, and a LF right after a CR
// belongs to that end. A last line without CR counts when it is not empty. A run of more than
// kMaxListingLine bytes without CR or LF (a name or an HTTP entry too long for any file) stops
// the reading: the reason is returned. The listing file itself is bounded by what was received
// (kMaxListingBytes), and so is a line.
template <class OnLine>
std::optional<std::string> read_cr_lines(const std::string& path, OnLine line) {
    auto stream = platform::TextStream::open(path, platform::TextStream::Mode::Read, true);
    if (!stream) return std::nullopt;
    std::string current;
    std::size_t piece = 0;  // bytes since the last CR or LF
    bool after_cr = false;
    std::array<char, kReadBlock> block;
    for (;;) {
        const std::size_t n = stream->read(block);
        for (std::size_t i = 0; i < n; ++i) {
            const char c = block[i];
            if (after_cr && c == '\n') {
                after_cr = false;
                continue;
            }
            after_cr = false;
            if (c == '\r') {
                line(current);
                current.clear();
                piece = 0;
                after_cr = true;
            } else if (piece == kMaxListingLine && c != '\n') {
                return "Listing refused: a line longer than " + std::to_string(kMaxListingLine) +
                       " bytes";
            } else {
                current += c;
                piece = c == '\n' ? 0 : piece + 1;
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
    void skip(std::string why) {
        if (listing_.skipped.size() < kMaxSkippedLogged)
            listing_.skipped.push_back(std::move(why));
        else
            ++skipped_more_;
    }
    Listing done(std::optional<std::string> refused) && {
        if (!refused && too_many_)
            refused = "Listing refused: more than " + std::to_string(kMaxListingEntries) + " names";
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
};

std::string skipped_name(std::string_view name) {
    return "Skipped listed name \"" + printable(name) + "\": not a plain file name";
}

bool present_with_size(const std::string& path, std::int64_t size) {
    if (!platform::is_regular_file(path)) return false;
    auto actual = platform::file_size(path);
    return actual && static_cast<std::int64_t>(*actual) == size;
}

}  // namespace

bool is_plain_name(std::string_view name) {
    return name.size() <= kMaxNameLength && platform::is_plain_name(name);
}

Listing readfilelist(const std::string& path) {
    ListingBuilder listing;
    auto refused = read_cr_lines(path, [&](std::string_view text) {
        const std::string_view name = trim(text);
        if (is_plain_name(name))
            listing.add({std::string(name), 0});
        else
            listing.skip(skipped_name(name));
    });
    return std::move(listing).done(std::move(refused));
}

Listing readhttpfilelist(const std::string& path) {
    ListingBuilder listing;
    auto refused = read_cr_lines(path, [&](std::string_view text) {
        if (platform::to_upper(text).find("<HTML>") != std::string::npos) return;
        for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos;
             text.remove_prefix(lf + 1)) {
            const std::string_view entry = trim(text.substr(0, lf));
            const std::size_t blank = entry.find(' ');
            const std::string_view name = entry.substr(0, blank);
            if (!is_plain_name(name)) {
                listing.skip(skipped_name(entry));
                continue;
            }
            std::optional<std::int64_t> size;
            if (blank != std::string_view::npos) {
                std::string_view digits = entry.substr(blank);
                while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
                size = to_size(digits);
            }
            if (!size) {
                listing.skip("Skipped listed entry \"" + printable(entry) +
                             "\": no size in bytes");
                continue;
            }
            listing.add({std::string(name), *size});
        }
    });
    return std::move(listing).done(std::move(refused));
}

std::string local_path(std::string_view temp_dir, std::string_view name) {
    return platform::join_path(temp_dir, name);
}

std::optional<std::string> planted_file(const std::vector<Entry>& entries,
                                        std::string_view temp_dir) {
    for (const Entry& e : entries) {
        const std::string path = local_path(temp_dir, e.name);
        for (const std::string& p : {path, partial_name(path)}) {
            if (!own_regular_file_or_missing(p))
                return "Not downloaded file -" + e.name + ": " + p +
                       " is a link or not a regular file of ours; not followed";
        }
    }
    return std::nullopt;
}

std::int64_t size_limit(const Entry& entry) {
    return entry.announced ? entry.size : kMaxUnannouncedBytes;
}

void comparefiles(std::vector<Entry>& entries, std::string_view temp_dir,
                  std::string_view dest_dir) {
    std::erase_if(entries, [&](const Entry& e) {
        const std::string in_temp = local_path(temp_dir, e.name);
        if (platform::is_regular_file(in_temp)) return present_with_size(in_temp, e.size);
        const std::string in_dest = local_path(dest_dir, e.name);
        if (platform::is_regular_file(in_dest)) return present_with_size(in_dest, e.size);
        return e.size == 0;
    });
}

}  // namespace downloader
