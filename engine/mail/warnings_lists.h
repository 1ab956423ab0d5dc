// The texts that the list and enclosed-message tags of a warning template write into its body
// file: the removed attachments, the virus list, and the message itself as an enclosed part.
#pragma once

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "platform/textstream.h"

namespace engine {

// Setting that replaces the virus list's line format in HTML warnings, and its buffer size.
inline constexpr std::string_view kHtmlVirusFormatKey = "HTMLVirusStringFormat";
inline constexpr std::size_t kHtmlVirusFormatBuffer = 200;

// "Attachment: <display name>" for every removed segment that has a display name, in list order.
// Names are HTML-escaped with `escape`.
void write_removed_list(platform::TextStream& body, const SegmentList& segments, bool escape);

// One line per segment with a display name that the antivirus engine's report names, or that
// was removed or cleaned: its name, the virus (or "(None)", "(Unknown)") and what became of it.
// `html` selects the HTML line format (the template's HTML line came before the tag); `escape`
// escapes the values (the body goes out as HTML).
void write_virus_list(platform::TextStream& body, const RunContext& run,
                      const MessageContext& msg, bool html, bool escape);

// The enclosed-message part: the boundary line "--VarnholtBoundary0", its part header, and
// every line of the claimed file from its first non-empty line on. True only when the whole
// message was read; nothing is written when it cannot be opened.
bool write_enclosed_message(platform::TextStream& body, const MessageContext& msg);

}  // namespace engine
