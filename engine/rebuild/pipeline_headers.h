// The header of a message whose whole body was one attachment that the scan removed: its
// content fields go, so that the rest of the message is not announced as that attachment.
#pragma once

#include <string_view>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// Rewrites the header file without its "Content-Type: " and "Content-disposition: " lines
// (compared without case) and their continuation lines. The new header is written to a work
// file and renamed over the header file; when either cannot be opened the header stays as it is.
void remove_content_headers(RunContext& run, MessageContext& msg);

}  // namespace engine
