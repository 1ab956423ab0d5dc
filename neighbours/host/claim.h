// `claim`: takes every queued message of both queues out of the host's hands for a scan.
#pragma once

#include <iosfwd>
#include <string_view>

#include "neighbours/host/host_dir.h"

namespace host {

inline constexpr std::string_view kClaimedExtension = ".MS_";
inline constexpr std::string_view kLockExtension = ".LCK";

// "<dir>/QL1.MSG" -> "<dir>/QL1.LCK": the extension replaced by `extension`.
std::string with_extension(std::string_view path, std::string_view extension);

// Creates <name>.LCK beside each QL*.MSG, then renames the file to .MS_ without replacing.
// Prints one line per claimed file to `out` and each failure to `err`; the number of failures.
int claim_queues(const HostDir& host, std::ostream& out, std::ostream& err);

}  // namespace host
