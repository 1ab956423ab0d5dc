#include "engine/base/keep_claimed.h"

#include <cerrno>

namespace engine {

void keep_claimed(RunContext& run, MessageContext& msg, std::string reason, bool ends_pass) {
    if (msg.fate.kept_claimed()) return;
    msg.fate.keep_claimed(std::move(reason), ends_pass);
    if (ends_pass) run.pass_stopped = true;
}

void keep_claimed_for_work_file(RunContext& run, MessageContext& msg,
                                const platform::Error& error) {
    const bool disk_full = error.code == ENOSPC || error.code == EDQUOT;
    keep_claimed(run, msg, "a work file could not be written: " + error.text, disk_full);
}

}  // namespace engine
