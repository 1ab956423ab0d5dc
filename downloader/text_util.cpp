#include "downloader/text_util.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "downloader/bounds.h"

namespace downloader {

std::string_view trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

std::string_view trim_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::int32_t> to_integer(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> to_size(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > kMaxListedSize)
        return std::nullopt;
    return value;
}

std::uint16_t port_of(std::string_view text) {
    const auto n = to_integer(text);
    return n && *n > 0 && *n <= kMaxPort ? static_cast<std::uint16_t>(*n) : 0;
}

std::string size_label(std::int64_t bytes) {
    constexpr std::int64_t kKilobyte = 1000;
    return std::to_string((std::max<std::int64_t>(bytes, 0) + kKilobyte - 1) / kKilobyte) + " KB";
}

std::string printable(std::string_view text) {
    const std::size_t whole = text.size();
    text = text.substr(0, kMaxQuote);
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < ' ' || c == 0x7f || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (whole > text.size()) out += "... (" + std::to_string(whole) + " bytes)";
    return out;
}

}  // namespace downloader
