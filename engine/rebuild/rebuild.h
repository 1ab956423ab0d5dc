// The message rebuild: a changed message is written anew from its segment list and put in the
// claimed file's place. What the pipeline did not change (boundary lines, part headers, parts,
// and whatever the split passed over) is copied from the claimed file byte for byte; removed
// parts are left out with their part headers; only a changed part (cleaned, given a disclaimer,
// a TNEF file that lost a piece) or one the zip stages inserted is encoded anew. The new message
// is written beside the claimed file under its "OUT" name and put in its place by
// replace_claimed_file, so that the claimed file is either the message as it came or the whole
// new one. The message as it came can be kept in the quarantine directory as a copy.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "engine/scan/third_view.h"
#include "platform/result.h"

namespace engine {

enum class RebuildOutcome {
    Rebuilt,     // the new message stands under the claimed file's name
    NotWritten,  // reported; the claimed file is as it came and no output file is left
    Infected,    // the scan of the new message found something: the claimed file is as it came
    NotScanned,  // the new message could not be scanned: the message stays claimed
    Nothing,     // the segment list is empty
};

// The output file of a claimed file: beside it, its display name without the last three
// characters followed by "OUT" (QL12345.MS_ gives ql12345.OUT).
std::string output_file_name(std::string_view claimed_path);

// Creates the output file empty (or empties it). Reports "\nUnable to open Output File! " when
// it cannot.
platform::Result<std::string> create_output_file(const RunContext& run,
                                                 std::string_view claimed_path);

// The name the message as it came is saved under in the quarantine directory: its quarantine
// name with "_ORIGINAL.MSG" for the extension (QL12345.MS_ gives QL12345_ORIGINAL.MSG), so that a
// later quarantine of the rebuilt message (QL12345.MSG) never replaces it.
std::string original_copy_name(std::string_view claimed_path);

// What looks at the new message, written and on disk, before it replaces the claimed file: the
// pipeline has it scanned whole (scan_rebuilt_message).
using RebuiltMessageCheck =
    std::function<RebuiltScan(RunContext& run, MessageContext& msg, const std::string& output)>;

// What makes the warnings owed so far outlive a stop, given the files that stand for the message
// (the claimed file and the new message), before the new message replaces the claimed file.
using CommitOwedWarnings = std::function<platform::Status(const std::vector<std::string>& owners)>;

// Writes the message anew from its segments; `check` passes the new message before it replaces
// the claimed file, and `commit_owed` (when given) must succeed before it does. `changed` (an
// attachment was removed, infected or forbidden) allows the quarantine copy of the message as it
// came ([General] QuarantineEveryFile "1"). In queue mode the new file gets the claimed file's
// times back.
RebuildOutcome rebuild_message(RunContext& run, MessageContext& msg, bool changed,
                               ScanMode mode, RebuiltMessageCheck check,
                               const CommitOwedWarnings& commit_owed = {});

}  // namespace engine
