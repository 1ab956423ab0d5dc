// The update notice: the administrator's mail that an update set was installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/run_context.h"

namespace engine {

// The newest file of an installed update set, as the notice names it.
struct NewestUpdateFile {
    std::string name;        // quarantine_name of its path: upper case, inner dots as '_'
    std::string date;        // last change, local time in two-second steps: "mm/dd/yyyy hh:mm:ss"
    std::uint64_t size = 0;  // bytes
};

// Sends the notice of section UpdatedMessageToAdmin to `to`, its <show_update_message> text made
// from `newest` and the run directory's update.txt. The caller deletes update.txt afterwards.
void send_update_notice(const RunContext& ctx, std::string_view to, const NewestUpdateFile& newest);

}  // namespace engine
