// The header field parsers. The header pass hands every header field to them, unfolded (its
// continuation lines joined to it, RFC 5322), in a fixed order: own-mail marker, Message-ID,
// Subject (with the subject commands), Content-Transfer-Encoding, Content-disposition,
// Content-Type. Each looks only at fields of its name. The own-mail marker, Message-ID and Subject
// parsers return what they found, which parse_header_line records in the message context; the
// content parsers record theirs themselves. Of the content fields only the first of each name
// counts, as mail readers take it.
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

// What the own-mail parser finds in one field: the marker "X-Originator: Varnholt", or the text
// of a Message-ID, Date or proof field, which the proof check reads.
struct OwnMailField {
    bool marker = false;
    std::optional<std::string> message_id;
    std::optional<std::string> date;
    std::optional<std::string> proof;
};
OwnMailField parse_own_mail_marker(std::string_view line);

// A Message-ID value of fewer than 100 characters, angle brackets included; nothing for any
// other field and for a longer value.
std::optional<std::string> parse_message_id(std::string_view line);

// Runs the six parsers on the unfolded field in their order and records what the first three
// found, the first field of each that counts: `own_mail` and the proof's fields, `message_id`,
// and the subject with its commands ("Subject: %s" logged, then the urgent-update kick when the
// subject asks for it). The nozip command rewrites `field`.
void parse_header_line(RunContext& run, MessageContext& msg, std::string& field,
                       HeaderState& state);

}  // namespace engine
