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

// base64, quoted-printable and x-uue set `body_kind` (x-uue also `uue`).
void parse_content_transfer_encoding(MessageContext& msg, std::string_view line);

// An attachment or inline disposition reserves the body's part file; a file name, on the line
// or on the next one, makes the whole body an attachment of that name. When the name is on the
// next line, this line goes to the header file and `line` holds the next one.
void parse_content_disposition(RunContext& run, MessageContext& msg, std::string& line,
                               HeaderIO& io);

// Media type: text/plain, text/HTML and multipart. A multipart type's boundary is searched on
// the line and on its continuation lines, which go to the header file up to the one that holds
// it (that one stays in `line`). False when a multipart type has no boundary.
bool parse_content_type(MessageContext& msg, std::string& line, HeaderIO& io);

// The boundary of a "boundary=" parameter value: without a leading quote and cut at the next
// quote; an unquoted value ends at the first ';', blank or TAB.
std::string boundary_parameter(std::string_view value);

}  // namespace engine
