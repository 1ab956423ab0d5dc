// The body file as the scanning engine writes it: text (HTML when the file name ends ".HTM" or
// the text begins with an <html> or <!DOCTYPE html> tag), optionally followed by an enclosed
// message that starts at a line "--VarnholtBoundary0" with its own part header
// ("Content-type: message/rfc822;", "Content-Transfer-Encoding: 7bit", an empty line).
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace mailsender {

inline constexpr std::string_view kEngineBoundary = "VarnholtBoundary0";

struct Body {
    std::string text;      // the bytes before the enclosed part (all of them when there is none)
    std::string enclosed;  // the bytes after the first boundary line: part header and message
    bool has_enclosed = false;
    bool html = false;
};

// Splits a body at its first line "--VarnholtBoundary0" (trailing blanks allowed).
Body split_body(std::string bytes, bool html_name);

// True when `name` ends in ".HTM" or ".HTML" (without case).
bool is_html_name(std::string_view name);

// Reads the body file (at most kMaxBodyBytes); "" gives an empty body.
platform::Result<Body> read_body(const std::string& path);

// True when a line of `bytes` begins with "--" + boundary.
bool holds_boundary_line(std::string_view bytes, std::string_view boundary);

}  // namespace mailsender
