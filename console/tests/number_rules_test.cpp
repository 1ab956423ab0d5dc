// Val and CInt as the settings windows read their numbers.
#include "console/number_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace console {
namespace {

TEST(ConsoleNumberRules, ValReadsTheNumberATextBeginsWith) {
    const struct {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"100", 100},
        {"  45", 45},
        {"1 2 3", 123},
        {"12.5", 12.5},
        {"12.5.7", 12.5},
        {".5", 0.5},
        {"5.", 5},
        {"-3", -3},
        {"- 3", -3},
        {"+7", 7},
        {"0010", 10},
        {"45abc", 45},
        {"1e3", 1},
        {"&H10", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"--3", std::nullopt},
        {"3-4", 3},
        {"\t29.5\t", 29.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leading_number(c.text), c.number) << '"' << c.text << '"';
        EXPECT_EQ(Val(c.text), c.number.value_or(0)) << '"' << c.text << '"';
    }
}

TEST(ConsoleNumberRules, ValOfHugeAndTinyNumbers) {
    EXPECT_EQ(Val(std::string(400, '9')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(Val("-" + std::string(400, '9')), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(Val("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(ConsoleNumberRules, CIntRoundsHalfToEvenWithinSixteenBits) {
    const struct {
        double value;
        std::optional<std::int16_t> whole;
    } cases[] = {
        {29.5, 30},
        {30.5, 30},
        {31.5, 32},
        {29.4, 29},
        {-0.5, 0},
        {-1.5, -2},
        {32767, 32767},
        {32767.4, 32767},
        {32767.5, std::nullopt},
        {32768, std::nullopt},
        {-32768, -32768},
        {-32768.5, -32768},
        {-32769, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CInt(c.value), c.whole) << c.value;
}

TEST(ConsoleNumberRules, DecimalTextIsPlainAndShortest) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {100, "100"}, {12.5, "12.5"},   {0.001, "0.001"},
        {-3, "-3"},   {-0.0, "0"},      {1e20, "100000000000000000000"},
        {0.1, "0.1"}, {32767, "32767"}, {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(decimal_text(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace console
