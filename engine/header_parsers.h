// The header field parsers. The header pass hands every header line to them in a fixed order:
// own-mail marker, Message-ID, Subject (with the subject commands), Content-Transfer-Encoding,
// Content-disposition, Content-Type. Each looks only at lines of its field and records what it
// finds in the message context; the last two may read further lines of the message.
//
// A field name is matched without case and may be followed by any blanks or TABs after its
// colon ("Content-Type:multipart/mixed" is as good as "Content-Type: multipart/mixed").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/header_reader.h"
#include "engine/message_context.h"
#include "engine/run_context.h"
#include "platform/textstream.h"

namespace engine {

// The value of a header field: the text after "<name>:" and the blanks and TABs behind it, when
// `line` is a line of that field; nothing otherwise.
std::optional<std::string_view> header_field(std::string_view line, std::string_view name);

// What the parsers that read further lines work with: the message, read piece by piece, and the
// header file, to which they write the lines they read past.
struct HeaderIO {
    HeaderReader& message;
    platform::TextStream& header_file;
    std::string_view work_dir;
};

// The own-mail marker "X-Originator: Varnholt" sets `own_mail`; the first Message-ID, Date and
// proof fields are kept for the proof check.
void parse_own_mail_marker(MessageContext& msg, std::string_view line);

// The first Message-ID value of fewer than 100 characters, angle brackets included.
void parse_message_id(MessageContext& msg, std::string_view line);

// Runs the six parsers on `line` in their order; they may rewrite or refill it. False when the
// Content-Type parser refuses the message (a multipart type without a boundary).
bool parse_header_line(RunContext& run, MessageContext& msg, std::string& line, HeaderIO& io);

}  // namespace engine
