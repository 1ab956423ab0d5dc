#include "platform/qt/launcher.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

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

Error opener_failure(int exit_code) {
    switch (exit_code) {
        case 1: return {EINVAL, "the opener refused its command line"};
        case 2: return {ENOENT, "the file does not exist"};
        case 3: return {ENOENT, "no program is set up to open it (a tool the opener needs is missing)"};
        case 4: return {EIO, "the program that opens it failed"};
        default: return {EIO, "the opener ended with exit code " + std::to_string(exit_code)};
    }
}

void ProcessLauncher::reap() {
    std::vector<std::pair<std::string, int>> failed;
    std::erase_if(children_, [&](Running& r) {
        const std::optional<int> code = r.child.poll();
        if (code && *code != 0 && r.opened) failed.emplace_back(*r.opened, *code);
        return code.has_value();
    });
    if (children_.empty())
        reaper_.stop();
    else if (!reaper_.isActive())
        reaper_.start();
    // Reported after the list is settled: the report may open a box that runs the event loop.
    if (on_open_failed)
        for (const auto& [target, code] : failed) on_open_failed(target, opener_failure(code));
}

Status ProcessLauncher::launch(const std::vector<std::string>& argv, const StartOptions& options,
                               std::optional<std::string> opened) {
    if (argv.empty()) return Error{EINVAL, "nothing to start"};
    auto child = start_process(argv, options);
    if (!child) return child.error();
    children_.push_back({std::move(child.value()), std::move(opened)});
    reap();
    return {};
}

Status ProcessLauncher::start(const std::vector<std::string>& argv, const StartOptions& options) {
    return launch(argv, options, std::nullopt);
}

Status ProcessLauncher::open(std::string_view target, const StartOptions& options) {
    auto argv = open_command(target);
    if (!argv) return argv.error();
    return launch(argv.value(), options, std::string(target));
}

Status RecordingLauncher::start(const std::vector<std::string>& argv, const StartOptions& options) {
    started.push_back(argv);
    working_directories.push_back(options.working_directory);
    if (failure) return *failure;
    return {};
}

Status RecordingLauncher::open(std::string_view target, const StartOptions& options) {
    opened.emplace_back(target);
    open_working_directories.push_back(options.working_directory);
    if (failure) return *failure;
    return {};
}

}  // namespace platform::qt
