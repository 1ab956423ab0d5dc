// Files kept in [General] QuarantineDirectory. A quarantine file is never replaced: the host
// numbers its queue anew, so QL1.MSG of today is another message than QL1.MSG of last week. A
// name that is taken gets a number before its extension (QL1-2.MSG, QL1-3.MSG, ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/message_record.h"
#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// The quarantine directory when it is set and exists, else nothing.
std::optional<std::string> quarantine_directory(const RunContext& run);

// The n-th name tried for `name`: the name itself for 1, else "-n" before its extension.
std::string numbered_name(std::string_view name, int n);

// Moves `source` into `directory` under `name`, or the first free numbered name; the path it
// got. Never replaces a file.
platform::Result<std::string> move_into_quarantine(std::string_view source,
                                                   std::string_view directory,
                                                   std::string_view name);

// The same for a copy; the source stays.
platform::Result<std::string> copy_into_quarantine(std::string_view source,
                                                   std::string_view directory,
                                                   std::string_view name);

// A file placed in the quarantine directory for a message once, whatever passes it takes.
struct Placement {
    std::string path;
    bool earlier = false;  // an earlier pass over the message placed it: nothing was placed now
};

// move_into_quarantine and copy_into_quarantine for a file of a claimed message (an infected
// part, the message as it came). With its record (queue mode), a file with the same bytes that
// an earlier pass placed for the message and that is still there is the placement, and nothing
// is placed again; otherwise the target is noted in the record before the file goes there.
platform::Result<Placement> move_once_into_quarantine(MessageRecord* record,
                                                      const std::string& source,
                                                      std::string_view directory,
                                                      std::string_view name);
platform::Result<Placement> copy_once_into_quarantine(MessageRecord* record,
                                                      const std::string& source,
                                                      std::string_view directory,
                                                      std::string_view name);

}  // namespace engine
