// `claim`: takes every queued message of both queues out of the host's hands for a scan.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "neighbours/host/host_dir.h"

namespace host {

inline constexpr std::string_view kClaimedExtension = ".MS_";
inline constexpr std::string_view kLockExtension = ".LCK";

// "<dir>/QL1.MSG" -> "<dir>/QL1.LCK": the extension replaced by `extension`.
std::string with_extension(std::string_view path, std::string_view extension);

// Picks the queue files (QL*.MSG paths) that a step takes; empty takes every one.
using Selection = std::function<bool(const std::string& queued)>;

struct ClaimReport {
    std::vector<std::string> claimed;  // the QL*.MSG paths that are .MS_ now
    int failures = 0;
};

// Creates <name>.LCK beside each selected QL*.MSG of both queues, then renames the file to
// .MS_ without replacing. One line per claimed file to `out`, per failure to `err`.
ClaimReport claim_queues(const HostDir& host, std::ostream& out, std::ostream& err,
                         const Selection& select = {});

}  // namespace host
