// The content-control stage: the message's subject and its text part are searched for each
// phrase of phrases.txt in list order; the first phrase found sends the three content warnings
// and marks the message for its action (quarantine, delete, or forward to the administrator
// through a warning that encloses it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/run_context.h"

namespace engine {

// Name of the phrase list in the run directory (matched without case).
inline constexpr std::string_view kPhraseListFile = "phrases.txt";

// The text part as the message brought it: the first text segment's file and its size then.
// Taken before the disclaimer is appended to the part files, so that the search never meets
// the disclaimer's words.
struct TextAsItCame {
    std::string file;  // empty: the message has no text part naming a file
    std::uint64_t size = 0;
};
TextAsItCame text_as_it_came(MessageContext& msg);

// What the stage did.
enum class ContentOutcome {
    // The scan's finding is not clean (infected, cleaned or deleted), the subject is one of our
    // own warnings, content control is switched off, or mailbox mode.
    NotRun,
    NoList,    // no phrase list, or it cannot be opened (reported)
    NotFound,  // no phrase with an action was found
    Acted,     // a phrase was found; content_mark is set, the warnings sent
};

struct ContentResult {
    ContentOutcome outcome = ContentOutcome::NotRun;
    MessageFate fate{};  // what the stage decided for the message
};

// Runs the stage over `msg` with the text as it came. Sets content_mark to the action of the
// first phrase found, and decides a delete or a quarantine for those actions; a forward leaves
// the mark at 3 for the warnings to enclose the message (a warning that carried it whole has it
// deleted). A quarantine without a usable [General] QuarantineDirectory is reported as one that
// cannot be done.
ContentResult content_control(RunContext& run, MessageContext& msg,
                              ScanMode mode, const TextAsItCame& text);

}  // namespace engine
