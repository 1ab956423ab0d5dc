// The two number rules the console's settings windows have always read their numbers by: Val
// reads the number a text begins with, CInt rounds it to a 16-bit whole number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// Range of the 16-bit whole number CInt gives.
inline constexpr int kCIntMin = INT16_MIN;
inline constexpr int kCIntMax = INT16_MAX;

// The number a text begins with, or nothing when it does not begin with one. Blanks (spaces and
// TABs) are skipped anywhere, also between the sign and the digits and between digits; one sign
// may lead, one decimal point is allowed; reading stops at the first other character. Only
// decimal notation counts: "1e3" reads as 1 and "&H10" as no number.
std::optional<double> leading_number(std::string_view text);

// leading_number, or 0 for a text that does not begin with a number.
double Val(std::string_view text);

// The nearest whole number, a half to the even neighbour; nothing outside kCIntMin..kCIntMax,
// which a window then refuses with its own message.
std::optional<std::int16_t> CInt(double value);

// The shortest plain decimal text that reads back as `value`, never in exponent form: 100, 12.5,
// 0.001, -3. Negative zero is written "0", and so is a value that is not finite (callers bound
// their numbers first).
std::string decimal_text(double value);

}  // namespace console
