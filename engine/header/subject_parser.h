// The Subject parser and its commands: "nozip" (no outgoing zip; the command leaves the delivered
// subject), "Urgent Update" (the tray controller and the downloader are kicked) and
// "(Archive Copy)" (no warning mails), and the recognition of the engine's own warning subjects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// What the Subject parser finds in a Subject field.
struct SubjectField {
    std::string subject;               // as it is logged and kept (cut_subject)
    bool own_warning_subject = false;  // it names the product outside a reply
    // The nozip command: the header line that replaces the field (nozip_subject_line).
    std::optional<std::string> nozip_line;
    bool urgent_update = false;        // it begins "Urgent Update"
    bool archive_copy = false;         // it begins "(Archive Copy)"
};

// The findings of a Subject field; nothing for any other field.
std::optional<SubjectField> parse_subject(std::string_view line);

// The subject as it is logged and kept: a subject of 350 characters or more is cut to its first
// 346 characters followed by "...".
std::string cut_subject(std::string_view value);

// The header line that replaces a Subject line beginning with the nozip command, built from the
// whole original value; nothing when the value does not begin with the command.
std::optional<std::string> nozip_subject_line(std::string_view value);

// The urgent-update kick: a line in the downloader's log, UM_UPDATENOW broadcast, and, unless
// [General] RunDownload begins with "0", download.exe started without waiting.
void urgent_update(RunContext& run);

}  // namespace engine
