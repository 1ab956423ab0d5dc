// What the media types of a message say: the type of one part as a mail reader takes it, the
// type of the message's own body from its header file, and whether the message is signed or
// encrypted, which no stage may then change (no disclaimer, no outgoing zip).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// The media type of a Content-Type value, lower case, without parameters or blanks; a value
// that names no type (no '/') is plain text, as mail readers take it.
std::string media_type_of(std::string_view content_type_value);

// The first Content-Type value of part header lines (each followed by LF), its continuation
// lines unfolded; none without one.
std::optional<std::string> part_content_type(std::string_view header_lines);
// The same for the first field named `name` (without case).
std::optional<std::string> part_header_field(std::string_view header_lines, std::string_view name);

// A Content-Type value whose charset has 16 or 32 bits a character (UTF-16, UTF-32, UCS-2,
// UCS-4, in any of their spellings and byte orders): text to which no ASCII can be added.
bool names_wide_charset(std::string_view content_type_value);

// The media type of one unfolded header field when it is a Content-Type field.
std::optional<std::string> content_type_field_media(std::string_view unfolded_field);

// The media type of the body of a message whose header lies in `header_file`: its first
// Content-Type field, plain text without one (or when the file cannot be read).
std::string header_media_type(const std::string& header_file);  // a work file, opened as spelled

// What makes the message signed or encrypted, or nothing: a level of it that is
// multipart/signed, multipart/encrypted, application/pkcs7-mime or application/x-pkcs7-mime (the
// message's own header as the body split read it, or a part header of the split), or an
// attachment named smime.p7s.
std::optional<std::string> signed_or_encrypted(const MessageContext& msg);

// Sets `signed_mail` for a signed or encrypted message and says why in the report log.
void note_signed_mail(const RunContext& run, MessageContext& msg);

}  // namespace engine
