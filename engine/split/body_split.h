// The body split, the first stage of the message pipeline: the body of a claimed message is read
// line by line from where the header pass stopped and cut into segments and work files. The
// text part goes into the body text file, attachments are decoded into part files (base64,
// quoted-printable, x-uue and uuencoded blocks), part headers and closing boundary lines become
// segments of their own, and a TNEF attachment is handed to the TNEF splitter. Every attachment
// is reported with "Attachment: %s (%s)\n".
//
// What the header parsers recorded selects the way: a multipart body is cut at its boundaries,
// a single body is copied or decoded into one file.
#pragma once

#include <optional>
#include <string_view>

#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/run_context.h"

namespace engine {

// Splits the body of the claimed file open in `msg.message` (positioned after the header's empty
// line) into work files in `run.work_dir` and appends their segments. Every file it made is closed
// afterwards, the claimed file too. When a work file could not be created or written the split
// stops there, and the message stays claimed (.MS_ and its lock file kept) for the next run for
// the reason it returns, never scanned or rebuilt from files that lack lines.
std::optional<StaysClaimed> split_body(RunContext& run, MessageContext& msg);

}  // namespace engine
