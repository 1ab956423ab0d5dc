// The address validators of editini.
#include <algorithm>

#include "console/bounds.h"
#include "console/editini.h"
#include "console/texts.h"
#include "platform/names.h"
#include "platform/qt/message_boxes.h"

namespace console {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One part of a dotted address: digits only (checked by the caller), not empty, a zero written
// "0", a value up to kMaxAddressPart however many digits it has.
bool valid_part(std::string_view part) {
    if (part.empty()) return false;
    unsigned value = 0;
    for (char c : part) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > kMaxAddressPart) return false;
    }
    return value != 0 || part == "0";
}

}  // namespace

bool is_valid_ip_address(std::string_view address) {
    const std::string text = trimmed(address);
    if (text.empty()) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || c == '.'; }))
        return false;
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) != kAddressDots)
        return false;
    std::string_view rest = text;
    for (std::size_t part = 0; part <= kAddressDots; ++part) {
        const auto dot = rest.find('.');
        if (!valid_part(rest.substr(0, dot))) return false;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return true;
}

bool ValidateIpAddress(std::string_view address, platform::qt::MessageBoxes& boxes) {
    if (is_valid_ip_address(address)) return true;
    boxes.warning(texts::kConsoleTitle, texts::kInvalidAddress);
    return false;
}

int ValidateDomainName(std::string_view domain) {
    constexpr int kValid = 1;
    constexpr int kInvalid = -1;
    const std::string name = platform::to_upper(trimmed(domain));
    if (name.empty()) return kInvalid;
    if (name.find('*') != std::string::npos) return name == "*" ? kValid : kInvalid;
    auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_';
    };
    return std::all_of(name.begin(), name.end(), allowed) ? kValid : kInvalid;
}

}  // namespace console
