// The header field parsers. The header pass hands every header field to them, unfolded (its
// continuation lines joined to it, RFC 5322), in a fixed order: own-mail marker, Message-ID,
// Subject (with the subject commands), Content-Transfer-Encoding, Content-disposition,
// Content-Type. Each looks only at fields of its name and records what it finds in the message
// context. Of the content fields only the first of each name counts, as mail readers take it.
//
// A field name is matched without case and may be followed by any blanks or TABs after its
// colon ("Content-Type:multipart/mixed" is as good as "Content-Type: multipart/mixed").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/mime/header_reader.h"
#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// The own-mail marker "X-Originator: Varnholt" sets `own_mail`; the first Message-ID, Date and
// proof fields are kept for the proof check.
void parse_own_mail_marker(MessageContext& msg, std::string_view line);

// The first Message-ID value of fewer than 100 characters, angle brackets included.
void parse_message_id(MessageContext& msg, std::string_view line);

// Runs the six parsers on the unfolded field in their order; the Subject parser may rewrite it.
void parse_header_line(RunContext& run, MessageContext& msg, std::string& field,
                       HeaderState& state);

}  // namespace engine
