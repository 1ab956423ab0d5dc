// Local time and DOS date-times (local time, two-second steps).
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
    int year = 0, month = 0, day = 0;      // month 1-12, day 1-31
    int hour = 0, minute = 0, second = 0;
    int hundredths = 0;
    int weekday = 0;                       // 0 = Sunday
};

LocalTime local_now();
LocalTime to_local_time(std::int64_t unix_seconds);

// DOS date in the high 16 bits, DOS time in the low 16 bits.
std::uint32_t to_dos_datetime(std::int64_t unix_seconds);
std::int64_t from_dos_datetime(std::uint32_t dos);

}  // namespace platform
