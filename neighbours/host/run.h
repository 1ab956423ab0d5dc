// `run`: the host's own loop of queue runs and claims.
#pragma once

#include <chrono>
#include <iosfwd>

#include "neighbours/host/host_dir.h"

namespace host {

// Rounds of deliver, then claim, a pause of `interval` between them, until HOSTSTOP.SEM
// appears (it is deleted), or one round when `once`. False when a message could not be
// claimed or delivered in some round.
bool run_rounds(const HostDir& host, bool once, std::chrono::milliseconds interval,
                std::ostream& out, std::ostream& err);

}  // namespace host
