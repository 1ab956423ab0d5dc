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

#include "engine/message_context.h"
#include "engine/run_context.h"

namespace engine {

// The value of a header field: the text after "<name>:" and the blanks and TABs behind it, when
// `line` is a line of that field; nothing otherwise.
std::optional<std::string_view> header_field(std::string_view line, std::string_view name);

// What the header pass and the parsers keep across the fields of one header: the work directory
// (for the body's part file), which of the fields that count only once were met, and what the
// content fields said that a later one of them still needs.
struct HeaderState {
    std::string_view work_dir;
    bool recipient_field_seen = false;
    bool content_type_seen = false;
    bool transfer_encoding_seen = false;
    bool disposition_seen = false;
    // The Content-Type is a multipart type with a usable boundary: its body is never decoded
    // as a whole, whatever a Content-Transfer-Encoding says.
    bool multipart = false;
    // The decoded names of the body: the disposition's "filename" wins over the type's "name",
    // as mail readers take them.
    std::optional<std::string> disposition_name{};
    std::optional<std::string> type_name{};
};

// The own-mail marker "X-Originator: Varnholt" sets `own_mail`; the first Message-ID, Date and
// proof fields are kept for the proof check.
void parse_own_mail_marker(MessageContext& msg, std::string_view line);

// The first Message-ID value of fewer than 100 characters, angle brackets included.
void parse_message_id(MessageContext& msg, std::string_view line);

// Runs the six parsers on the unfolded field in their order; the Subject parser may rewrite it.
void parse_header_line(RunContext& run, MessageContext& msg, std::string& field,
                       HeaderState& state);

}  // namespace engine
