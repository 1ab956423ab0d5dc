// The tray controller's pure parts: comma text, the announced date text, the delay page, the
// interval settings, the version URL and the log line.
#include <gtest/gtest.h>

#include <climits>

#include "platform/clock.h"
#include "tray/intervals.h"
#include "tray/version_answer.h"
#include "tray/version_check.h"
#include "tray/veredor_log.h"

namespace tray {
namespace {

using Tokens = std::vector<std::string>;

TEST(TrayCommaText, SplitsAsTheSettingsObjectDoes) {
    struct Case {
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"x,5,3,2003,14,7,0", {"x", "5", "3", "2003", "14", "7", "0"}},
        {"x 5\t3\r\n2003", {"x", "5", "3", "2003"}},
        {"  x , 5 ,3  ", {"x", "5", "3"}},
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a", ""}},
        {"a, ", {"a"}},
        {"\"a b,c\",d", {"a b,c", "d"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"\"open", {"open"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"", {}},
        {" \r\n", {}},
        {std::string("a,b\0,c", 6), {"a", "b"}},
        {"\xE9t\xE9,2", {"\xE9t\xE9", "2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(comma_text(c.text), c.tokens) << ::testing::PrintToString(c.text);
}

TEST(TrayAnnouncedDate, JoinsMonthDayYearAndTimeAsSent) {
    struct Case {
        Tokens tokens;
        std::string text;
        bool complete;
    } cases[] = {
        {{"x", "5", "3", "2003", "14", "7", "0"}, "3/5/2003 14:7:0", true},
        {{"x", "05", "03", "2003", "14", "07", "00", "extra"}, "03/05/2003 14:07:00", true},
        {{"x", "5", "3", "2003", "14", "7"}, "3/5/2003 14:7", false},
        {{"x", "5", "3", "2003"}, "3/5/2003", false},
        {{"x", "5", "3"}, "3/5", false},
        {{"x", "5"}, "", false},
        {{"x"}, "", false},
        {{"x", "", "", "", "", "", ""}, "// ::", true},
    };
    for (const auto& c : cases) {
        const AnnouncedDate got = announced_date_text(c.tokens);
        EXPECT_EQ(got.text, c.text) << ::testing::PrintToString(c.tokens);
        EXPECT_EQ(got.complete, c.complete) << ::testing::PrintToString(c.tokens);
    }
}

TEST(TrayAnalyseResponse, FindsTheDelayDigitOfEitherForm) {
    struct Case {
        std::string answer;
        bool page;
        std::optional<int> seconds;
    } cases[] = {
        {"<meta http-equiv=\"refresh\" content=\"5;url=/x\">", true, 5},
        {"<META HTTP-EQUIV=\"REFRESH\" CONTENT=7>", true, 7},
        {"<meta http-equiv=refresh content=3>", true, 3},
        {"<meta http-equiv=refresh content=\"9\">", true, 9},
        {"<META HTTP-EQUIV=REFRESH CONTENT=30>", true, 3},  // one character only
        {"<META HTTP-EQUIV=REFRESH CONTENT=0>", true, 0},
        {"<META HTTP-EQUIV=REFRESH CONTENT=x>", true, std::nullopt},
        {"<META HTTP-EQUIV=REFRESH CONTENT=", true, std::nullopt},
        {"<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"", true, std::nullopt},
        {"<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"4\"><META HTTP-EQUIV=REFRESH CONTENT=6>", true, 6},
        {"<META HTTP-EQUIV=REFRESH CONTENT=6><META HTTP-EQUIV=\"REFRESH\" CONTENT=\"4\">", true, 6},
        {"<meta http-equiv='refresh' content='5'>", false, std::nullopt},
        {"<META HTTP-EQUIV=REFRESH  CONTENT=5>", false, std::nullopt},
        {"x,5,3,2003,14,7,0", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = AnalyseResponse(c.answer);
        ASSERT_EQ(got.has_value(), c.page) << c.answer;
        if (got) {
            EXPECT_EQ(got->seconds, c.seconds) << c.answer;
        }
    }
}

TEST(TrayIntervals, MinuteSettingsWithoutOverflow) {
    struct Case {
        std::string text;
        std::optional<long long> value;
    } cases[] = {
        {"60", 60},        {"0", 0},        {"+5", 5},         {"007", 7},
        {"2147483647", 2147483647},         {"2147483648", std::nullopt},
        {"-5", std::nullopt}, {"-0", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"abc", std::nullopt}, {"5 ", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_integer(c.text), c.value) << c.text;

    const Intervals real;
    EXPECT_EQ(real.minutes(60), 3600000);
    EXPECT_EQ(real.minutes(0), 0);
    EXPECT_EQ(real.minutes(35791), 2147460000);
    EXPECT_EQ(real.minutes(35792), INT_MAX);       // past the timer's range: held at its end
    EXPECT_EQ(real.minutes(2147483647), INT_MAX);
    EXPECT_EQ(real.scaled(150000), 150000);
    Intervals fast;
    fast.minute_ms = 100;
    EXPECT_EQ(fast.minutes(3), 300);
    EXPECT_EQ(fast.scaled(150000), 250);
    EXPECT_EQ(fast.scaled(3600000), 6000);
}

TEST(TrayIntervals, TestHooksTakeOnlyPositiveNumbers) {
    ::setenv("VARNHOLT_TRAY_MINUTE_MS", "250", 1);
    ::setenv("VARNHOLT_TRAY_EXIT_WAIT_MS", "-3", 1);
    ::setenv("VARNHOLT_TRAY_ICON_MS", "12x", 1);
    const Intervals i = Intervals::from_environment();
    ::unsetenv("VARNHOLT_TRAY_MINUTE_MS");
    ::unsetenv("VARNHOLT_TRAY_EXIT_WAIT_MS");
    ::unsetenv("VARNHOLT_TRAY_ICON_MS");
    EXPECT_EQ(i.minute_ms, 250);
    EXPECT_EQ(i.exit_wait_ms, 3000);
    EXPECT_EQ(i.icon_ms, 1000);
}

TEST(TrayVersionUrl, HttpHostOrTheBuiltInServiceWithItsPath) {
    struct Case {
        std::string httphost, service, url;
    } cases[] = {
        {"http://h.example.net/sendinfo", "", "http://h.example.net/sendinfo"},
        {"h.example.net/sendinfo", "", "http://h.example.net/sendinfo"},
        {"", "", "http://version.example.com/servlets/sendinfo"},
        {"", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/servlets/sendinfo"},
        {"", "https://v.example.org", "https://v.example.org/servlets/sendinfo"},
    };
    for (const auto& c : cases) {
        CheckSettings s;
        s.httphost = c.httphost;
        s.version_service = c.service;
        EXPECT_EQ(version_url(s).toString().toStdString(), c.url) << c.httphost << " " << c.service;
    }
}

TEST(TrayVereDorLog, LineFormAndDirectory) {
    platform::LocalTime t;
    t.year = 2003, t.month = 3, t.day = 5, t.hour = 4, t.minute = 7, t.second = 9;
    EXPECT_EQ(log_line(t, "Anti-virus Version Matches..."),
              "05-Mar-2003 04:07:09 Anti-virus Version Matches...");
    t.month = 12, t.day = 31, t.hour = 23;
    EXPECT_EQ(log_line(t, ""), "31-Dec-2003 23:07:09 ");

    EXPECT_EQ(log_directory("/prog", ""), "/prog");
    EXPECT_EQ(log_directory("/prog", "/nonexistent-dir"), "/prog");
    EXPECT_EQ(log_directory("/prog", "/tmp"), "/tmp");
    EXPECT_EQ(log_directory("/prog", "/etc/hostname"), "/prog");  // a file is no directory
}

}  // namespace
}  // namespace tray
