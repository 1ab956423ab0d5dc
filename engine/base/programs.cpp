#include "engine/base/programs.h"

#include <cerrno>
#include <cstring>

#include "engine/base/report_log.h"
#include "platform/messages.h"
#include "platform/process.h"

namespace engine {

int run_program(const std::vector<std::string>& argv, const platform::StartOptions& options) {
    if (argv.empty()) return -1;
    return platform::run_and_wait(argv, options);
}

void broadcast_registered_message(std::string_view name) {
    // Nobody listening is no error: the message only asks the tray controller to act sooner.
    (void)platform::messages::broadcast(name);
}

void report_last_error(const RunContext& ctx, const platform::Error& error) {
    log_message(ctx, "%s\n", error.text);
}

void report_last_error(const RunContext& ctx) {
    int code = errno;
    log_message(ctx, "%s\n", std::strerror(code));
}

}  // namespace engine
