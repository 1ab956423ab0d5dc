#include "platform/qt/launcher.h"

#include <algorithm>
#include <cstdlib>

namespace platform::qt {
namespace {

// How often running children are checked for their end.
constexpr int kReapIntervalMs = 1000;

constexpr const char* kDefaultOpenProgram = "/usr/bin/xdg-open";

}  // namespace

std::string open_program() {
    const char* hook = std::getenv("VARNHOLT_OPEN_PROGRAM");
    return hook && *hook ? hook : kDefaultOpenProgram;
}

Result<std::vector<std::string>> open_command(std::string_view target) {
    if (target.empty() || target.front() == '-')
        return Error{EINVAL, "cannot open \"" + std::string(target) + "\": not a document or link"};
    return std::vector<std::string>{open_program(), std::string(target)};
}

ProcessLauncher::ProcessLauncher() {
    reaper_.setInterval(kReapIntervalMs);
    reaper_.callOnTimeout([this] { reap(); });
}

void ProcessLauncher::reap() {
    std::erase_if(children_, [](Child& child) { return child.poll().has_value(); });
    if (children_.empty())
        reaper_.stop();
    else if (!reaper_.isActive())
        reaper_.start();
}

Status ProcessLauncher::start(const std::vector<std::string>& argv, const StartOptions& options) {
    if (argv.empty()) return Error{EINVAL, "nothing to start"};
    auto child = start_process(argv, options);
    if (!child) return child.error();
    children_.push_back(std::move(child.value()));
    reap();
    return {};
}

Status ProcessLauncher::open(std::string_view target) {
    auto argv = open_command(target);
    if (!argv) return argv.error();
    return start(argv.value());
}

Status RecordingLauncher::start(const std::vector<std::string>& argv, const StartOptions& options) {
    started.push_back(argv);
    working_directories.push_back(options.working_directory);
    if (failure) return *failure;
    return {};
}

Status RecordingLauncher::open(std::string_view target) {
    opened.emplace_back(target);
    if (failure) return *failure;
    return {};
}

}  // namespace platform::qt
