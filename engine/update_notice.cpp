// Until the warning mails are built, the notice is only reported: what it would send, to whom.
#include "engine/update_notice.h"

#include "engine/report_log.h"

namespace engine {

void send_update_notice(const RunContext& ctx, std::string_view to, const NewestUpdateFile& newest) {
    std::string record = format_log_text("Most Recent Updated File: %s, Date of the Updated File: %s",
                                         newest.name, newest.date) +
                         ", Size of the Updated File: " + std::to_string(newest.size) + " bytes";
    log_message(ctx, "Update notice for %s: %s\n", to, record);
}

}  // namespace engine
