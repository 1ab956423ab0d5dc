// Mailbox mode: the scan of the user mailbox files below a directory.
#pragma once

#include <string_view>

#include "engine/base/run_context.h"

namespace engine {

void scan_directory_tree(RunContext& ctx, std::string_view directory);

}  // namespace engine
