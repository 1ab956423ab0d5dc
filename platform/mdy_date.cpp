#include "platform/mdy_date.h"

#include <cstddef>

namespace platform {
namespace {

// Most digits of the month, day, hour, minute and second fields.
constexpr std::size_t kShortField = 2;
// Digits of a full year; a two-digit year lies in this century.
constexpr std::size_t kFullYear = 4;
constexpr std::size_t kShortYear = 2;
constexpr int kCentury = 2000;

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The run of digits at the front; fails when it is empty or longer than `max_digits`.
std::optional<int> field(std::string_view& text, std::size_t max_digits,
                         std::size_t* digits = nullptr) {
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n])) ++n;
    if (n == 0 || n > max_digits) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
    text.remove_prefix(n);
    if (digits) *digits = n;
    return value;
}

bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

std::size_t skip_blanks(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && is_blank(text[n])) ++n;
    text.remove_prefix(n);
    return n;
}

std::string_view trim(std::string_view text) {
    skip_blanks(text);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool read_date(std::string_view& text, MdyDateTime& out) {
    auto month = field(text, kShortField);
    if (!month || !take(text, '/')) return false;
    auto day = field(text, kShortField);
    if (!day || !take(text, '/')) return false;
    std::size_t digits = 0;
    auto year = field(text, kFullYear, &digits);
    if (!year || (digits != kFullYear && digits != kShortYear)) return false;
    out.year = digits == kShortYear ? kCentury + *year : *year;
    out.month = *month;
    out.day = *day;
    return out.year >= 1 && out.month >= 1 && out.month <= 12 && out.day >= 1 &&
           out.day <= days_in_month(out.year, out.month);
}

// "AM" or "PM" in any case: the hour on the 24-hour clock, or nothing.
std::optional<int> meridiem_hour(std::string_view text, int hour) {
    if (text.size() != 2 || (text[1] != 'M' && text[1] != 'm')) return std::nullopt;
    if (hour < 1 || hour > 12) return std::nullopt;
    if (text[0] == 'A' || text[0] == 'a') return hour % 12;
    if (text[0] == 'P' || text[0] == 'p') return hour % 12 + 12;
    return std::nullopt;
}

bool read_time(std::string_view text, MdyDateTime& out) {
    auto hour = field(text, kShortField);
    if (!hour || !take(text, ':')) return false;
    auto minute = field(text, kShortField);
    if (!minute) return false;
    std::optional<int> second = 0;
    if (take(text, ':') && !(second = field(text, kShortField))) return false;
    out.hour = *hour;
    out.minute = *minute;
    out.second = *second;
    if (skip_blanks(text) > 0 || !text.empty()) {
        auto on_24_hours = meridiem_hour(text, out.hour);
        if (!on_24_hours) return false;
        out.hour = *on_24_hours;
    }
    return out.hour <= 23 && out.minute <= 59 && out.second <= 59;
}

}  // namespace

std::optional<MdyDateTime> read_mdy_date(std::string_view text) {
    text = trim(text);
    MdyDateTime out;
    if (!read_date(text, out)) return std::nullopt;
    if (text.empty()) return out;
    if (skip_blanks(text) == 0 || !read_time(text, out)) return std::nullopt;
    return out;
}

}  // namespace platform
