// Starting a program that outlives its starter, as the starter and the hidden-window host do.
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/result.h"

namespace service {

// Starts `program` (an absolute path) without arguments in its own directory and in a process
// group of its own, without waiting for it: its process id.
platform::Result<pid_t> start_detached(const std::string& program);

}  // namespace service
