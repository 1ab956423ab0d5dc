// The second view: the claimed file as a standard MIME reader shows it, beside the body split's
// own reading. Every leaf part that reader would show as an attachment (an attachment
// disposition, a name, or any type but text/plain and text/html) is decoded into the work
// directory's top level as <digits>.MV2, so that the one whole-directory scan examines it too,
// unless the split already holds an attachment file of the same bytes. The names it decodes go
// to the name rules. Content that standard tools open is followed as enclosed messages: the
// entity of any message/* part that is no rfc822 one (message/external-body among them), and
// the content of an opaque S/MIME signed-data part; uuencoded blocks in text parts are decoded
// as attachments of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// Extension of the second view's files: no "*.ATT", so the inventory and the split's own
// patterns never take them for part files.
inline constexpr std::string_view kSecondViewExtension = ".MV2";

struct SecondView {
    int attachments = 0;                 // leaf parts shown as attachments
    // For each of them that carries a name, the display names of its every form (the reader's
    // own, the disposition's file name and the type's name), as Windows-1252 text.
    std::vector<std::vector<std::string>> names;
    // For each of them, where the header fields that name it begin in the claimed file (none for
    // a part parsed out of another part, or named in its text): a split attachment carries the
    // name only where removing it takes those fields too.
    std::vector<std::vector<std::int64_t>> name_fields;
    std::vector<std::string> files;      // the .MV2 files written, in message order
    // The message nests deeper or holds more parts than the second view follows: what lies
    // beyond was not decoded.
    bool beyond_bounds = false;
    std::string bound;  // which bound it passed, for the report log
    // The claimed file is no regular file and could be read only once, by the split.
    bool unreadable = false;
    // Ways the message reads apart, each a reason for the report: a Content-* field that reads
    // otherwise with its encoded words decoded, an attachment where the split has no part.
    std::vector<std::string> read_apart;
};

// Parses the claimed file `msg.queue_file` and decodes its attachments as the header describes.
// The attachments decoded by the split are the part files of msg's attachment segments. An
// error when the claimed file cannot be read or a file cannot be written; the files written
// until then are deleted again.
platform::Result<SecondView> read_second_view(RunContext& run, const MessageContext& msg);

}  // namespace engine
