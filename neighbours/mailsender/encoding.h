// Transfer encodings of the mail sender: quoted-printable text, base64 attachment lines and the
// subject as a header value.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mailsender {

// The lines of a text (split at LF, one CR before each LF dropped; a final line end adds no
// empty line).
std::vector<std::string_view> split_lines(std::string_view text);

// True when the lines can go as 7bit: printable ASCII and TAB only, none longer than
// kMaxPlainLine.
bool fits_7bit(std::span<const std::string_view> lines);

// Quoted-printable of the lines, CR LF after each encoded line, soft breaks keeping every line
// within kQpLineLength.
std::string quoted_printable(std::span<const std::string_view> lines);

// Base64 of up to kBase64LineBytes bytes per call: one line ending in CR LF. Appends to `out`.
void base64_line(std::string_view bytes, std::string& out);

// A subject as the value of a Subject header: control characters become blanks, the text is cut
// to kMaxSubjectBytes, and a subject with bytes above 0x7F becomes RFC 2047 encoded words
// (windows-1252, Q encoding) folded onto continuation lines.
std::string subject_value(std::string_view subject);

}  // namespace mailsender
