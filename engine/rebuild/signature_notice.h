// The notice a rebuilt signed message carries, and where it goes. A signature covers every byte
// of its signed part, so the notice never goes inside one: it goes in front of the message's text
// part where that lies outside every signed part, else as a plain text part of its own in the
// multipart that holds the signed part, directly ahead of it. Only where the whole message is the
// signed part (the removal broke its signature anyway) does it go in front of the text part
// inside. It never goes into a preamble: an empty text part (the stand-in of a message
// whose first part is no text) takes none.
#pragma once

#include <string>
#include <string_view>

#include "engine/base/message_context.h"

namespace engine {

// Put in front of the unencoded text part of a signed message.
inline constexpr std::string_view kSignatureNotice =
    "\n******\n"
    "This E-Mail possibly is a digitally signed message with Security\n"
    "Certificate.  As this email was modified at the Gateway by Varnholt,\n"
    "your browser might give \"Invalid Signature\" warning.  Please ignore\n"
    "this warning.\n"
    "******\n\n\n";

struct NoticePlace {
    const Segment* text_part = nullptr;  // the notice goes in front of this text part's text
    const Segment* ahead_of = nullptr;   // a part of its own goes ahead of this part header
};

// Where a rebuild of the message puts the notice; nowhere when it is not signed.
NoticePlace signature_notice_place(const MessageContext& msg);

// The notice as a plain text part of its own, ahead of the part whose header lines (its delimiter
// line first, as the segment holds them) are given; lines end in LF.
std::string signature_notice_part(std::string_view part_header);

}  // namespace engine
