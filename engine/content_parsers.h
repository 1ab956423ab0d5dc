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

}  // namespace engine
