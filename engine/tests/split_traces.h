// The trace of a message's body split, shared by the in-process golden traces and the runs of
// the built engine over the same messages:
//
//   split: complete=<0|1> scan_body=<0|1> depth=<n>   (complete: no work file failed)
//   splice: first=<offset> html=<0|1> second=<offset> html=<0|1>
//   inventory: <scanned|none|generic only> attachments=<n>   (the inventory run on the list)
//   reported:
//       <each line the split logged, the work directory as WORK, work-file digits as #>
//   segments:
//   <the segment trace with flags and the work files' contents>
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "segment_trace.h"

namespace engine::testing {

// The golden messages: every name.eml of engine/tests/data/split, in name order.
std::vector<std::filesystem::path> split_trace_messages();

// `logged` is what the split appended to the report log; the inventory's fields of `msg` are
// those inventory_attachments left.
std::string split_trace(const MessageContext& msg, bool complete, std::string_view logged,
                        const TraceDirs& dirs);

// The trace from its "segments:" line on.
std::string_view segments_section(std::string_view trace);

}  // namespace engine::testing
