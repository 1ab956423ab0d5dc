// Month/day/year date-times as the version service announces them and [Config] Lastver and
// Currentver store them, read without the locale: "3/5/2003 14:7:0", "03/05/2003 14:07:00",
// "3/5/2003", "12/5/2024 7:05 PM".
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace platform {

struct MdyDateTime {
    int year = 0, month = 0, day = 0;      // a date that exists; month 1-12
    int hour = 0, minute = 0, second = 0;  // 0-23, 0-59, 0-59; midnight when no time is given
    auto operator<=>(const MdyDateTime&) const = default;
};

// Reads month/day/year, optionally followed by blanks and hour:minute[:second] and an optional
// "AM" or "PM" (12-hour clock, any case). Fields are digits only: month, day and the time
// fields one or two, the year four, or two for 2000-2099. Blanks around the whole text do not
// matter. Anything else, an impossible date or time included, is no date.
std::optional<MdyDateTime> read_mdy_date(std::string_view text);

}  // namespace platform
