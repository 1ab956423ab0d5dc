// Test printer of the segment list, so that a test can hold a message's whole model against a
// small expected trace. One line per segment:
//
//   <type> <kind> <status> <file> <display name>
//
// The file is the segment's path with the work directory written "WORK" and the queue directory
// "QUEUE"; the text of a boundary line or part header (types 5 and 6) is shown quoted. Work-file
// digits are random, so in work-file paths, and at the start of display names made from them,
// every run of digits that names a work file of the list is written "#". "-" stands for no
// display name. With contents, the lines of each work file that a segment names follow it, each
// behind "    | " (CR LF ends not shown, any other control byte as \xHH; a last line without a
// line end is marked).
#pragma once

#include <string>

#include "engine/base/segments.h"

namespace engine::testing {

struct TraceDirs {
    std::string work_dir;   // without a final '/'
    std::string queue_dir;  // without a final '/'
};

// With `with_flags`, each segment line also shows "value=<0|1> html=<0|1>", and " tnef" and
// " uue" when those flags are set.
std::string segment_trace(const SegmentList& segments, const TraceDirs& dirs,
                          bool with_contents = true, bool with_flags = false);

// Shows a text on one line: control bytes as \r, \n, \t or \xHH.
std::string escaped(std::string_view text);

}  // namespace engine::testing
