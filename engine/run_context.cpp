#include "engine/run_context.h"

#include "platform/profile.h"

namespace engine {

std::string read_general_key(const RunContext& ctx, std::string_view key) {
    return read_setting(ctx, "General", key);
}

std::string read_setting(const RunContext& ctx, std::string_view section, std::string_view key,
                         std::string_view fallback, std::size_t buffer_size) {
    return platform::profile::read(ctx.settings_file, section, key, fallback, buffer_size);
}

}  // namespace engine
