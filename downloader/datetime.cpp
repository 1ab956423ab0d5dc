#include "downloader/datetime.h"

#include <array>
#include <cstdio>

#include "downloader/text_util.h"

namespace downloader {
namespace {

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Two-digit years are taken as this century.
constexpr int kCentury = 2000;

int hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }
const char* meridiem(int hour) { return hour < 12 ? "AM" : "PM"; }

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Reads up to `max_digits` digits; at least one.
std::optional<int> number(std::string_view& text, std::size_t max_digits) {
    std::size_t n = 0;
    int value = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9')
        value = value * 10 + (text[n++] - '0');
    if (n == 0 || (n < text.size() && text[n] >= '0' && text[n] <= '9')) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

}  // namespace

std::string log_datetime(const platform::LocalTime& t) {
    char out[64];
    std::snprintf(out, sizeof out, "%d/%d/%04d %d:%02d:%02d %s", t.month, t.day, t.year,
                  hour12(t.hour), t.minute, t.second, meridiem(t.hour));
    return out;
}

std::string lastupdate_text(const platform::LocalTime& t) {
    char out[64];
    const char* month = t.month >= 1 && t.month <= 12 ? kShortMonths[t.month - 1] : "???";
    std::snprintf(out, sizeof out, "%02d-%s-%04d  %d:%02d %s", t.day, month, t.year,
                  hour12(t.hour), t.minute, meridiem(t.hour));
    return out;
}

std::optional<VersionStamp> parse_version(std::string_view text) {
    text = trim(text);
    VersionStamp s{0, 0, 0, 0, 0, 0};
    auto month = number(text, 2);
    if (!month || !take(text, '/')) return std::nullopt;
    auto day = number(text, 2);
    if (!day || !take(text, '/')) return std::nullopt;
    const std::size_t year_digits = text.size();
    auto year = number(text, 4);
    if (!year) return std::nullopt;
    const std::size_t digits = year_digits - text.size();
    if (digits != 2 && digits != 4) return std::nullopt;
    s.year = digits == 2 ? kCentury + *year : *year;
    s.month = *month;
    s.day = *day;
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > days_in_month(s.year, s.month))
        return std::nullopt;

    skip_blanks(text);
    if (!text.empty()) {
        auto hour = number(text, 2);
        if (!hour || !take(text, ':')) return std::nullopt;
        auto minute = number(text, 2);
        if (!minute) return std::nullopt;
        std::optional<int> second = 0;
        if (take(text, ':') && !(second = number(text, 2))) return std::nullopt;
        skip_blanks(text);
        s.hour = *hour;
        s.minute = *minute;
        s.second = *second;
        if (!text.empty()) {
            const bool am = text == "AM" || text == "am";
            const bool pm = text == "PM" || text == "pm";
            if ((!am && !pm) || s.hour < 1 || s.hour > 12) return std::nullopt;
            s.hour = s.hour % 12 + (pm ? 12 : 0);
        }
        if (s.hour > 23 || s.minute > 59 || s.second > 59) return std::nullopt;
    }
    return s;
}

bool toresumedownload(std::string_view fetched_version, std::string_view current_version) {
    auto fetched = parse_version(fetched_version);
    auto current = parse_version(current_version);
    return fetched && current && *fetched == *current;
}

}  // namespace downloader
