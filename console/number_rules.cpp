#include "console/number_rules.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace console {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters of the longest plain decimal form of a double: 309 integer digits, a point, 1074
// fraction digits, a sign, with room to spare.
constexpr std::size_t kDecimalTextLimit = 1500;

}  // namespace

std::optional<double> leading_number(std::string_view text) {
    std::string digits;  // the number without blanks and sign, for from_chars
    bool negative = false;
    bool seen_sign = false, seen_point = false, seen_digit = false;
    for (char c : text) {
        if (is_blank(c)) continue;
        if ((c == '-' || c == '+') && !seen_sign && !seen_point && !seen_digit) {
            seen_sign = true;
            negative = c == '-';
        } else if (c == '.' && !seen_point) {
            seen_point = true;
            digits += c;
        } else if (is_digit(c)) {
            seen_digit = true;
            digits += c;
        } else {
            break;
        }
    }
    if (!seen_digit) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                           std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Too large (a non-zero digit before the point) or too small to be held.
        const auto point = digits.find('.');
        const bool large = digits.substr(0, point).find_first_not_of('0') != std::string::npos;
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

double Val(std::string_view text) { return leading_number(text).value_or(0.0); }

std::optional<std::int16_t> CInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // The default rounding mode of the floating-point environment: to nearest, a half to even.
    const double whole = std::nearbyint(value);
    if (whole < kCIntMin || whole > kCIntMax) return std::nullopt;
    return static_cast<std::int16_t>(whole);
}

std::string decimal_text(double value) {
    if (value == 0 || !std::isfinite(value)) value = 0;  // also turns -0 into 0
    std::array<char, kDecimalTextLimit> buffer;
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer.data(), end);
}

}  // namespace console
