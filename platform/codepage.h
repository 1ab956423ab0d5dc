// Windows-1252 text for the graphical programs: a full 256-entry table, so that every byte
// round-trips (the five undefined bytes map to the C1 controls of the same value).
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string cp1252_to_utf8(std::string_view bytes);
// Characters outside the table become '?'.
std::string utf8_to_cp1252(std::string_view text);

}  // namespace platform
