// The update notice: the administrator's mail that an update set was installed, or that it was
// refused because the antivirus engine failed its test with the new files, and the text its
// template's <show_update_message> tag writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/run_context.h"
#include "platform/textstream.h"

namespace engine {

// The newest file of an update set, as the notice names it, and why the set was refused.
struct NewestUpdateFile {
    std::string name;        // quarantine_name of its path: upper case, inner dots as '_'
    std::string date;        // last change, local time in two-second steps: "mm/dd/yyyy hh:mm:ss"
    std::uint64_t size = 0;  // bytes
    std::string refused;     // why the set was not installed; empty for an installed set
};

// The subject that a <show_update_message> tag gives its mail.
std::string update_notice_subject(const RunContext& ctx, const NewestUpdateFile& newest = {});

// The notice text: the product version and whether the set was installed (for a refused set,
// why not, and that the files in use stay), the newest file's name, date and size, the lines of
// the run directory's update.txt when it can be read, and the closing block. Values are
// HTML-escaped with `escape`.
void write_update_message(platform::TextStream& body, const RunContext& ctx,
                          const NewestUpdateFile& newest, bool escape);

// Sends the warning of section UpdatedMessageToAdmin to `to` (a list from the settings), its
// <show_update_message> text made from `newest`. After an installed set the caller deletes
// update.txt.
void send_update_notice(RunContext& ctx, std::string_view to, const NewestUpdateFile& newest);

}  // namespace engine
