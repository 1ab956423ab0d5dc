#include "neighbours/service/detached.h"

#include <cerrno>

#include "platform/process.h"

namespace service {

platform::Result<pid_t> start_detached(const std::string& program) {
    if (program.empty() || program.front() != '/')
        return platform::Error{EINVAL, "not an absolute path: " + program};
    const std::string dir = program.substr(0, program.rfind('/'));
    platform::StartOptions options;
    options.working_directory = dir.empty() ? "/" : dir;
    options.own_process_group = true;
    auto child = platform::start_process({program}, options);
    if (!child) return child.error();
    return child->pid();
}

}  // namespace service
