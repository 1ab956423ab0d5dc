// The program launcher of the graphical programs: programs from argument vectors (never a shell,
// never a PATH search) and the desktop's "open" for documents and links (xdg-open).
//
// VARNHOLT_OPEN_PROGRAM (a test hook) names the program used in place of /usr/bin/xdg-open.
#pragma once

#include <QTimer>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace platform::qt {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts argv[0] (a path) with its arguments and does not wait for it.
    virtual Status start(const std::vector<std::string>& argv, const StartOptions& options = {}) = 0;
    // Opens a document (a path) or a link with the desktop's handler.
    virtual Status open(std::string_view target) = 0;
};

// The real launcher. Children it started are reaped as they end (checked on every start and once
// a second while any runs), so none is left as a zombie.
class ProcessLauncher : public Launcher {
public:
    ProcessLauncher();
    Status start(const std::vector<std::string>& argv, const StartOptions& options = {}) override;
    Status open(std::string_view target) override;

    // Children started and not yet seen to end.
    std::size_t running() { reap(); return children_.size(); }

private:
    void reap();

    std::vector<Child> children_;
    QTimer reaper_;
};

// The recording fake: records what would have been started or opened; fails with `failure` when
// one is set.
class RecordingLauncher : public Launcher {
public:
    Status start(const std::vector<std::string>& argv, const StartOptions& options = {}) override;
    Status open(std::string_view target) override;

    std::vector<std::vector<std::string>> started;
    std::vector<std::string> working_directories;
    std::vector<std::string> opened;
    std::optional<Error> failure;
};

// The program that opens documents and links: VARNHOLT_OPEN_PROGRAM, else /usr/bin/xdg-open.
std::string open_program();

// The argument vector that opens `target`. A target that is empty or begins with '-' (which the
// opener would take for an option) is refused.
Result<std::vector<std::string>> open_command(std::string_view target);

}  // namespace platform::qt
