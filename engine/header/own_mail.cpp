/*
 * Decides whether a message carrying the own-mail marker is really the system's own: the key
 * loaded or created from the run directory must verify its proof over Message-ID and Date.
 */
#include "engine/header/own_mail.h"

#include "engine/base/report_log.h"
#include "platform/ownmail.h"

namespace engine {

bool own_mail_proven(const RunContext& run, const MessageContext& msg) {
    if (!msg.own_mail) return false;
    auto key = platform::ownmail::load_or_create_key(run.run_dir);
    if (!key) {
        log_message(run, "%s\n", key.error().text);
    } else if (!msg.proof_value.empty() &&
               platform::ownmail::verify_proof(key.value(), msg.proof_message_id, msg.proof_date,
                                               msg.proof_value)) {
        return true;
    }
    // Reached when the key failed to load or the proof was empty or invalid.
    log_message(run, "Own-mail marker without a valid proof in %s: scanning it.\n", msg.queue_file);
    return false;
}

}  // namespace engine
