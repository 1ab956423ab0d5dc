// The parsers of the MIME content fields of the message header: Content-Transfer-Encoding,
// Content-disposition and Content-Type. What they record decides how the body split treats the
// body.
#pragma once

#include <string>
#include <string_view>

#include "engine/header_parsers.h"
#include "engine/message_context.h"
#include "engine/run_context.h"

namespace engine {

// Each parser takes an unfolded field and counts only the first field of its name.

// base64, quoted-printable and x-uue set `body_kind` (x-uue also `uue`).
void parse_content_transfer_encoding(MessageContext& msg, std::string_view field,
                                     HeaderState& state);

// An attachment or inline disposition reserves the body's part file; a file name makes the whole
// body an attachment of that name (its display name made from the decoded name).
void parse_content_disposition(RunContext& run, MessageContext& msg, std::string_view field,
                               HeaderState& state);

// Media type: text/HTML and multipart (a text/plain type leaves the body's encoding to the
// Content-Transfer-Encoding, in whichever order they come). False when a multipart type has no
// boundary.
bool parse_content_type(MessageContext& msg, std::string_view field, HeaderState& state);

// The boundary of a multipart field (unfolded): its "boundary" parameter as mail readers read it
// (blanks around '=', a quoted or unquoted value, RFC 2231 pieces joined), without trailing
// blanks; empty when there is none.
std::string boundary_parameter(std::string_view field);

}  // namespace engine
