// The parsers of the MIME content fields of the message header: Content-Transfer-Encoding,
// Content-disposition and Content-Type. What they record decides how the body split treats the
// body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/header_reader.h"
#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// Each parser takes an unfolded field and counts only the first field of its name.

// base64, quoted-printable and x-uue set `body_kind` (x-uue also `uue`), unless the body is a
// multipart with a usable boundary: such a body is never decoded as a whole, in whichever order
// the two fields come.
void parse_content_transfer_encoding(MessageContext& msg, std::string_view field,
                                     HeaderState& state);

// An attachment or inline disposition reserves the body's part file; an attachment disposition,
// or a file name, makes the whole body an attachment, shown under the decoded file name, else
// under the Content-Type's name.
void parse_content_disposition(RunContext& run, MessageContext& msg, std::string_view field,
                               HeaderState& state);

// Media type: text/HTML and multipart (a text/plain type leaves the body's encoding to the
// Content-Transfer-Encoding, in whichever order they come). A body a mail reader shows as an
// attachment is one: a type that is neither text, multipart nor an enclosed message, a name (in
// any form, also one that cannot be decoded), and a multipart type without a usable boundary,
// whose body is then one unstructured body, decoded as its Content-Transfer-Encoding says.
void parse_content_type(RunContext& run, MessageContext& msg, std::string_view field,
                        HeaderState& state);

// The boundary of a multipart field (unfolded): its "boundary" parameter as mail readers read it
// (blanks around '=', a quoted or unquoted value, RFC 2231 pieces joined), without trailing
// blanks; empty when there is none.
std::string boundary_parameter(std::string_view field);

// Every way mail readers read the boundary of a multipart field, in the order the split tries
// them: the boundary parameter as boundary_parameter reads it, the same read past a NUL (NUL and
// control bytes kept), a quoted value as RFC 2045 reads it (up to its closing quote, every quoted
// pair its character: "b1"x and "b\1" give b1) and as a reader reads it that unquotes only a
// value wholly in quotes ("b1"x as it is written, "b\1" with its backslash), and the RFC 2045 token
// each begins with (what a reader takes of an unquoted value with a character no token holds:
// "b/x", "b x", "b(c)"). Each once, none empty.
std::vector<std::string> boundary_readings(std::string_view field);

// The readings of the boundary of the first Content-Type field of the claimed file's header,
// read with its NUL bytes (the header pass reads a field only up to a NUL); none when the file
// cannot be read or has no such field.
std::vector<std::string> claimed_boundary_readings(const std::string& claimed_file);

// The reading a multipart is split by until the split has read its body ahead: the first that
// tells its lines from text (usable_boundary), else the first with a NUL or control byte; ""
// when there is none.
std::string first_usable_reading(const std::vector<std::string>& readings);

// The body must be read ahead to choose among the readings: there are several, or the one
// there is holds a NUL or a control byte, which counts only where the body shows its lines.
bool reading_to_choose(const std::vector<std::string>& readings);

}  // namespace engine
