// Test hook of the end-to-end tests, until the stages behind the split keep its work files long
// enough to be looked at: with the environment variable VARNHOLT_TEST_SPLIT_DIR naming a
// directory, the split of every message is recorded under <that directory>/<claimed file name>/:
// a copy of every work file a segment names, and the file "segments" with one line per segment:
//
//   <type> <kind> <value> <status> <html> <tnef> <uue>\t<path>\t<display name>
//
// Path and display name escape '\' as "\\", LF as "\n", CR as "\r" and TAB as "\t"; a display
// name is written behind "=", and "-" stands for none. Without the variable nothing happens, and
// a build without VARNHOLT_TEST_SEAMS never looks at it.
#pragma once

#include <string_view>

#include "engine/base/message_context.h"

namespace engine {

void record_split(const MessageContext& msg, std::string_view work_dir);

}  // namespace engine
