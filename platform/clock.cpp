// Local time through the C library's time zone, and DOS date-times.
#include "platform/clock.h"

#include <ctime>

namespace platform {

namespace {

// DOS date-times count years from 1980 in seven bits: 1980 to 2107.
constexpr int kDosFirstYear = 1980;
constexpr int kDosLastYear = 2107;

LocalTime from_tm(const std::tm& tm, int hundredths) {
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.hundredths = hundredths;
    t.weekday = tm.tm_wday;
    return t;
}

std::tm local_tm(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    return tm;
}

// Date in the high 16 bits (years since 1980, month, day), time in the low (hour, minute,
// seconds / 2).
std::uint32_t pack_dos(int year, int month, int day, int hour, int minute, int second) {
    auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    std::uint32_t date = (u(year - kDosFirstYear) << 9) | (u(month) << 5) | u(day);
    std::uint32_t time = (u(hour) << 11) | (u(minute) << 5) | u(second / 2);
    return (date << 16) | time;
}

}  // namespace

LocalTime local_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return from_tm(local_tm(now.tv_sec), static_cast<int>(now.tv_nsec / 10'000'000));
}

LocalTime to_local_time(std::int64_t unix_seconds) { return from_tm(local_tm(unix_seconds), 0); }

std::uint32_t to_dos_datetime(std::int64_t unix_seconds) {
    std::tm tm = local_tm(unix_seconds);
    int year = tm.tm_year + 1900;
    // Times outside the DOS range are held at its ends.
    if (year < kDosFirstYear) return pack_dos(kDosFirstYear, 1, 1, 0, 0, 0);
    if (year > kDosLastYear) return pack_dos(kDosLastYear, 12, 31, 23, 59, 58);
    // A leap second (60) would overflow the two-second field: it counts as 59.
    return pack_dos(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

std::int64_t from_dos_datetime(std::uint32_t dos) {
    std::uint32_t date = dos >> 16, time = dos & 0xFFFF;
    std::tm tm {};
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + kDosFirstYear - 1900;
    tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
    tm.tm_isdst = -1;  // the local rule of that date decides
    return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace platform
