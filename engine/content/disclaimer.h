// The disclaimer: the text of disclaim.txt in the run directory, added to mail that leaves the
// local domains when [General] DisclaimerEnabled begins with "1". A message that is rebuilt
// gets it appended to the part files of its text and HTML parts before the rebuild; an
// unchanged message gets it spliced into the claimed file at the splice offsets of its segment
// list.
#pragma once

#include <string_view>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// Name of the disclaimer file in the run directory (matched without case).
inline constexpr std::string_view kDisclaimerFile = "disclaim.txt";

enum class DisclaimerMode {
    Splice = 0,    // into the unchanged claimed file at the splice offsets
    Segments = 1,  // appended to the part files of the text and HTML segments
};

enum class DisclaimerOutcome {
    NotWanted,  // mailbox mode, switched off, local mail, no disclaimer file, or nowhere to stand
    Added,
    Failed,     // a file could not be read or written; the message is as it was; reported
};

// A signed or encrypted message never gets one: its signature covers the text. Only plain text
// and HTML parts take it, each in the form of its media type.
// Splice mode writes the new message as the claimed file's replacement, checks it is whole (the
// original's size plus the inserted bytes) and puts it in place (replace_claimed_file); in a
// quoted-printable part the inserted text is quoted-printable.
// Segments mode leaves out segments written back base64- or uuencoded and an empty text part
// (the stand-in of a body that is an attachment).
// A message is given it once: a claimed file that its record says carries it gets none, and a
// splice notes its new message in the record before it takes the claimed file's place.
DisclaimerOutcome add_disclaimer(RunContext& run, MessageContext& msg, DisclaimerMode mode,
                                 bool goes_outside, ScanMode scan_mode);

}  // namespace engine
