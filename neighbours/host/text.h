// Text helpers of the host stand-in: the host writes its files with CR LF line ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr std::string_view kLineEnd = "\r\n";

std::string_view trim(std::string_view text);  // blanks and TABs at both ends

// Lines of `text`, split at LF, each without its LF and a CR before it.
std::vector<std::string_view> split_lines(std::string_view text);

// `text` with every line ended by CR LF: a lone LF becomes CR LF, a last line without an end
// gets one.
std::string to_crlf(std::string_view text);

}  // namespace host
