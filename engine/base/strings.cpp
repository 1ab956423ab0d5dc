#include "engine/base/strings.h"

#include <algorithm>

#include "platform/names.h"

namespace engine {

namespace {

bool is_blank(char c) { return c == ' '; }
bool is_blank_or_lf(char c) { return c == ' ' || c == '\n'; }

}  // namespace

std::string_view trim_right(std::string_view text) {
    while (!text.empty() && is_blank_or_lf(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim_spaces(std::string_view text) {
    return trim_right(skip_blanks(text));
}

std::optional<std::string_view> next_list_item(std::string_view list, std::size_t& position) {
    if (position >= list.size()) {
        position = kNoPosition;
        return std::nullopt;
    }
    std::size_t comma = list.find(',', position);
    std::size_t end = comma == std::string_view::npos ? list.size() : comma;
    std::string_view item = trim_spaces(list.substr(position, end - position));
    if (item.empty()) {
        position = kNoPosition;
        return std::nullopt;
    }
    position = comma == std::string_view::npos ? list.size() : comma + 1;
    return item;
}

std::vector<std::string> list_items(std::string_view list) {
    std::vector<std::string> items;
    std::size_t position = 0;
    while (auto item = next_list_item(list, position)) items.emplace_back(*item);
    return items;
}

bool has_list_item(const std::vector<std::string>& items, std::string_view item) {
    for (const std::string& have : items)
        if (platform::iequals(have, item)) return true;
    return false;
}

std::string standard_antivirus_test_file() {
    std::string text = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
    text += "EICAR-STANDARD-";
    text += "ANTIVIRUS-TEST-FILE!$H+H*";
    return text;
}

std::string join_list_items(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

std::optional<std::string_view> next_word(std::string_view text, std::size_t& position) {
    std::size_t start = position;
    while (start < text.size() && is_blank(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && text[end] != '\t' && text[end] != ' ') ++end;
    std::string_view word = start < text.size() ? trim_spaces(text.substr(start, end - start))
                                                : std::string_view{};
    if (word.empty()) {
        position = kNoPosition;
        return std::nullopt;
    }
    position = end < text.size() ? end + 1 : text.size();
    return word;
}

std::size_t find_text(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return kNoPosition;
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return platform::fold_upper(a) == platform::fold_upper(b);
    });
    return it == text.end() && !part.empty() ? kNoPosition
                                             : static_cast<std::size_t>(it - text.begin());
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

std::string remove_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!is_blank(c)) out.push_back(c);
    return out;
}

std::string keep_alphanumerics(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum) out.push_back(c);
    }
    return out;
}

void fill_bytes(std::span<char> bytes, char value) { std::fill(bytes.begin(), bytes.end(), value); }

std::string lower_case(std::string_view text) { return platform::to_lower_ansi(text); }

bool match_pattern(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    bool star = false, progress = false;
    auto same = [](char a, char b) { return platform::fold_upper(a) == platform::fold_upper(b); };
    while (p < pattern.size() && n < name.size()) {
        if (star) {
            // Behind a star every pattern character is literal, and the first equal one ends it.
            if (same(pattern[p], name[n])) {
                star = false;
                ++p;
            }
            ++n;
        } else if (pattern[p] == '*' || pattern[p] == '#') {
            progress = true;
            star = true;
            ++p;
            if (name[n] != '.') ++n;
        } else if (pattern[p] == '?' || same(pattern[p], name[n])) {
            progress = true;
            ++p;
            ++n;
        } else {
            return false;
        }
    }
    if (!progress) return false;
    if (star && p == pattern.size()) return true;
    return p == pattern.size() && n == name.size();
}

std::string_view windows_file_name_part(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

namespace {

// The file-name part with every '.' but the last turned into '_'.
std::string inner_dots_to_underscores(std::string_view path) {
    std::string name(windows_file_name_part(path));
    std::size_t last = name.rfind('.');
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] == '.' && i != last) name[i] = '_';
    return name;
}

}  // namespace

std::string display_name(std::string_view path) {
    return lower_case(inner_dots_to_underscores(path));
}

std::string display_name_keeping_case(std::string_view path) {
    return inner_dots_to_underscores(path);
}

std::string quarantine_name(std::string_view path) {
    return platform::to_upper(inner_dots_to_underscores(path));
}

bool is_plain_file_name(std::string_view name) { return platform::is_plain_name(name); }

bool has_extension(std::string_view name, std::string_view extension) {
    return name.size() >= extension.size() &&
           platform::iequals(name.substr(name.size() - extension.size()), extension);
}

}  // namespace engine
