#include "downloader/lists.h"

#include <algorithm>
#include <array>
#include <optional>

#include "downloader/bounds.h"
#include "downloader/text_util.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace downloader {
namespace {

// Calls `line` for each text line of the file: a line ends at CR, and a LF right after a CR
// belongs to that end. A last line without CR counts when it is not empty.
template <class OnLine>
void read_cr_lines(const std::string& path, OnLine line) {
    auto stream = platform::TextStream::open(path, platform::TextStream::Mode::Read, true);
    if (!stream) return;
    std::string current;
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
                after_cr = true;
            } else {
                current += c;
            }
        }
        if (n < block.size()) break;
    }
    if (!current.empty()) line(current);
}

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
    Listing listing;
    read_cr_lines(path, [&](std::string_view text) {
        const std::string_view name = trim(text);
        if (is_plain_name(name))
            listing.entries.push_back({std::string(name), 0});
        else
            listing.skipped.push_back(skipped_name(name));
    });
    return listing;
}

Listing readhttpfilelist(const std::string& path) {
    Listing listing;
    read_cr_lines(path, [&](std::string_view text) {
        if (platform::to_upper(text).find("<HTML>") != std::string::npos) return;
        for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos;
             text.remove_prefix(lf + 1)) {
            const std::string_view entry = trim(text.substr(0, lf));
            const std::size_t blank = entry.find(' ');
            const std::string_view name = entry.substr(0, blank);
            if (!is_plain_name(name)) {
                listing.skipped.push_back(skipped_name(entry));
                continue;
            }
            std::optional<std::int64_t> size;
            if (blank != std::string_view::npos) {
                std::string_view digits = entry.substr(blank);
                while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
                size = to_size(digits);
            }
            if (!size) {
                listing.skipped.push_back("Skipped listed entry \"" + printable(entry) +
                                          "\": no size in bytes");
                continue;
            }
            listing.entries.push_back({std::string(name), *size});
        }
    });
    return listing;
}

std::string local_path(std::string_view temp_dir, std::string_view name) {
    return platform::join_path(temp_dir, name);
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
