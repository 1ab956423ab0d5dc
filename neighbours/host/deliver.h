// `deliver`: the host's queue run. It runs only when a queue-run semaphore asks for it.
#pragma once

#include <iosfwd>
#include <string>

#include "neighbours/host/claim.h"
#include "neighbours/host/host_dir.h"
#include "platform/result.h"

namespace host {

struct DeliveryReport {
    bool queue_run = false;              // a queue-run semaphore was there and was consumed
    std::vector<std::string> delivered;  // the QL*.MSG paths taken out of the queues
    int kept = 0;  // messages left in their queue (bad recipient, failed move)
};

// The envelope recipient of a queue file: its first recipient header in the message header.
platform::Result<std::string> envelope_recipient(const std::string& queue_file);

// Consumes Applynow.sem; when PROCNOW.SEM or PROCLOC.SEM exists, consumes it and moves every
// selected QL*.MSG of both queues into Mailbox/<local part>/ (Mailbox/outbound/ for a domain
// the host does not serve). Claimed files (.MS_) stay. One line per delivery to `out`, per
// kept message to `err`.
DeliveryReport deliver_queues(const HostDir& host, std::ostream& out, std::ostream& err,
                              const Selection& select = {});

}  // namespace host
