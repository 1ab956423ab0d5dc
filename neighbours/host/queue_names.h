// Names of queue files: "QL<n>.MSG", with n one above every number in use in the directory, so
// that a queued, a claimed (.MS_) and a lock file (.LCK) never share a number by accident.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace host {

inline constexpr std::string_view kQueuedExtension = ".MSG";
inline constexpr std::string_view kQueuedPattern = "QL*.MSG";

// n of a name "QL<n>.<anything>" (without case), or nothing.
std::optional<std::uint64_t> queue_number(std::string_view name);

// Moves `source` into `directory` as a new "QL<n>.MSG" without replacing anything; the new path.
platform::Result<std::string> place_as_queue_file(std::string_view source,
                                                  std::string_view directory);

}  // namespace host
