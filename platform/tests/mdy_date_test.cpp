// The month/day/year reader: the forms the version service and the update state use, and the
// texts that must not read as dates.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/mdy_date.h"

namespace {

using platform::MdyDateTime;
using platform::read_mdy_date;

// Formats a result as year-month-day hour:minute:second for failure messages, or "no date" when
// nothing was read.
std::string show(const std::optional<MdyDateTime>& d) {
    if (!d) return "no date";
    return std::to_string(d->year) + "-" + std::to_string(d->month) + "-" + std::to_string(d->day) +
           " " + std::to_string(d->hour) + ":" + std::to_string(d->minute) + ":" +
           std::to_string(d->second);
}

// Fields may have one or two digits, and the time, the seconds and surrounding whitespace are
// optional. Feb 29 is accepted in leap years. "24" reads as 2024, and AM/PM maps 7 PM to 19, 12 AM
// to 0 and 12 PM to 12.
TEST(MdyDate, ReadsTheStoredForms) {
    struct Case {
        const char* text;
        MdyDateTime expected;
    } cases[] = {
        {"3/5/2003 14:7:0", {2003, 3, 5, 14, 7, 0}},
        {"3/5/2003 14:07:00", {2003, 3, 5, 14, 7, 0}},
        {"03/05/2003 14:07", {2003, 3, 5, 14, 7, 0}},
        {"3/5/2003", {2003, 3, 5, 0, 0, 0}},
        {"  12/31/1999   23:59:59 \t", {1999, 12, 31, 23, 59, 59}},
        {"2/29/2024 0:0:0", {2024, 2, 29, 0, 0, 0}},
        {"2/29/2000", {2000, 2, 29, 0, 0, 0}},
        {"12/5/24 7:05:09 PM", {2024, 12, 5, 19, 5, 9}},
        {"12/5/2024 12:00 am", {2024, 12, 5, 0, 0, 0}},
        {"12/5/2024 12:30:00 PM", {2024, 12, 5, 12, 30, 0}},
    };
    for (const auto& c : cases) {
        const auto got = read_mdy_date(c.text);
        EXPECT_EQ(got, c.expected) << "\"" << c.text << "\" gave " << show(got);
    }
}

// Refused: days beyond the month (Feb 29 in 2003 and 1900, but not 2000), year 0000 or years that
// are not two or four digits, three-digit fields, signs, other separators, trailing text, hour 24
// or minutes and seconds of 60, AM/PM hours outside 1 to 12, a non-ASCII byte and a number too
// long for any integer.
TEST(MdyDate, RefusesWhatIsNoDate) {
    const char* cases[] = {
        "",           " ",               "3/5",             "3/5/",            "/5/2003",
        "13/5/2003",  "0/5/2003",        "2/30/2003",       "2/29/2003",       "2/29/1900",
        "4/31/2003",  "3/0/2003",        "3/5/203",         "3/5/20031",       "3/5/0000",
        "003/5/2003", "3/005/2003",      "+3/5/2003",       "-3/5/2003",       "3.5.2003",
        "3/5/2003x",  "3/5/2003 14",     "3/5/2003 14:",    "3/5/2003 14:7:",  "3/5/2003 24:00:00",
        "3/5/2003 14:60:00", "3/5/2003 14:07:60", "3/5/2003 014:07:00", "3/5/2003 14:7:0:0",
        "3/5/200314:07", "3/5/2003 14:07 XM", "3/5/2003 13:00 PM", "3/5/2003 0:00 AM",
        "3/5/2003 14:07:00 PM", "3/ 5/2003", "3/5/2003 1 4:07", "\xB3/5/2003",
        "99999999999999999999/5/2003",
    };
    for (const char* text : cases) {
        const auto got = read_mdy_date(text);
        EXPECT_FALSE(got.has_value()) << "\"" << text << "\" gave " << show(got);
    }
}

// Texts that differ only in zero padding give equal values, and ordering follows the moment, from
// seconds up to the year.
TEST(MdyDate, OrdersByTheMomentNamed) {
    const auto a = read_mdy_date("3/5/2003 14:7:0");
    const auto b = read_mdy_date("03/05/2003 14:07:00");
    const auto later = read_mdy_date("3/5/2003 14:07:01");
    const auto next_year = read_mdy_date("1/1/2004");
    ASSERT_TRUE(a && b && later && next_year);
    EXPECT_EQ(*a, *b);
    EXPECT_LT(*a, *later);
    EXPECT_LT(*later, *next_year);
}

}  // namespace
