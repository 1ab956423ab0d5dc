// The host's multipop user directories.
#pragma once

#include <string_view>

#include "engine/base/run_context.h"

namespace engine {

void load_multipop_dirs(RunContext& ctx, std::string_view host_dir);

}  // namespace engine
