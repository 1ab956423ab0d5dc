#include "downloader/datetime.h"

#include <array>
#include <cstdio>

#include "downloader/text_util.h"

namespace downloader {
namespace {

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }
const char* meridiem(int hour) { return hour < 12 ? "AM" : "PM"; }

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
    return platform::read_mdy_date(trim(text));
}

bool toresumedownload(std::string_view fetched_version, std::string_view current_version) {
    auto fetched = parse_version(fetched_version);
    auto current = parse_version(current_version);
    return fetched && current && *fetched == *current;
}

}  // namespace downloader
