// The list, field and key-value readers of editini.
#include <algorithm>

#include "console/bounds.h"
#include "console/editini.h"
#include "platform/files.h"
#include "platform/names.h"

namespace console {

namespace {

// The slot of a short list that holds no item.
constexpr std::string_view kNoItem = "*";

// A line end ends a field just as a comma does, so rows of a file run together into one flat field
// list.
bool ends_field(char c) { return c == ',' || c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommaList(std::string_view list) {
    // Starts as kCommaListSlots copies of "*" with the last slot emptied. "a,b" then gives "a",
    // "b", "*", and so on, with a final "".
    std::vector<std::string> slot_list(kCommaListSlots, std::string(kNoItem));
    slot_list.back().clear();
    // An empty list returns the untouched slots, not one empty item.
    if (list.empty()) return slot_list;
    std::size_t i = 0;
    auto put = [&](std::string_view item) {
        if (i < slot_list.size())
            slot_list[i] = std::string(item);
        else
            slot_list.emplace_back(item);
        ++i;
    };
    // Empty items are kept: "a,,b" gives "a", "", "b", and a trailing comma gives a final "".
    for (std::size_t comma; (comma = list.find(',')) != std::string_view::npos;) {
        put(list.substr(0, comma));
        list.remove_prefix(comma + 1);
    }
    put(list);
    return slot_list;
}

std::vector<std::string> read_fields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && is_blank(text[i])) ++i;
        std::size_t start = i;
        std::size_t stop;
        // A quoted field runs to the next quote, across commas and line ends, and an unclosed
        // quote takes the rest of the text. Bytes after the closing quote are skipped up to the
        // delimiter.
        if (i < n && text[i] == '"') {
            start = i + 1;
            stop = std::min(text.find('"', start), n);
            i = stop < n ? stop + 1 : n;
            while (i < n && !ends_field(text[i])) ++i;
        } else {
            while (i < n && !ends_field(text[i])) ++i;
            stop = i;
        }
        fields.emplace_back(text.substr(start, stop - start));
        // CR LF is used up as one delimiter, so it adds no empty field. A delimiter at the very
        // end of the text adds no empty field after it.
        if (i < n) i += (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    }
    return fields;
}

std::string LookupKeyValueFile(std::string_view path, std::string_view key,
                               std::string_view separator) {
    if (!platform::is_regular_file(path)) return {};
    const auto text = platform::read_whole_file(path);
    if (!text) return {};
    // For key "host" and separator "=", the field "Host = x" becomes "Host=x" once blanks are
    // removed and matches, giving "x". Blanks inside the value are removed as well.
    const std::string wanted = std::string(key) + std::string(separator);
    for (const std::string& raw : read_fields(*text)) {
        std::string field = trimmed(raw);
        if (field.empty() || field.front() == '#') continue;
        std::erase_if(field, [](char c) { return is_blank(c) || c == '@'; });
        if (platform::istarts_with(field, wanted)) return trimmed(field.substr(wanted.size()));
    }
    return {};
}

}  // namespace console
