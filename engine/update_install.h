// Installation of a finished antivirus update download.
#pragma once

#include <string_view>

#include "engine/run_context.h"

namespace engine {

void install_update(RunContext& ctx, std::string_view run_dir);

}  // namespace engine
