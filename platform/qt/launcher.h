// The program launcher of the graphical programs: programs from argument vectors (never a shell,
// never a PATH search) and the desktop's "open" for documents and links (xdg-open).
//
// VARNHOLT_OPEN_PROGRAM (a test hook) names the program used in place of /usr/bin/xdg-open.
#pragma once

#include <QTimer>
#include <functional>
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
    // Opens a document (a path) or a link with the desktop's handler, started with `options`.
    // An error when the opener cannot be started.
    virtual Status open(std::string_view target, const StartOptions& options = {}) = 0;

    // Called when an opener that did start ends with a failure later (no handler for the
    // document, a missing tool): the target and why. Unset, such a failure goes unreported.
    std::function<void(const std::string& target, const Error& why)> on_open_failed;
};

// The real launcher. Children it started are reaped as they end (checked on every start and once
// a second while any runs), so none is left as a zombie.
class ProcessLauncher : public Launcher {
public:
    ProcessLauncher();
    Status start(const std::vector<std::string>& argv, const StartOptions& options = {}) override;
    Status open(std::string_view target, const StartOptions& options = {}) override;

    // Children started and not yet seen to end.
    std::size_t running() { reap(); return children_.size(); }

private:
    struct Running {
        Child child;
        std::optional<std::string> opened;  // the target, for an opener
    };
    void reap();
    Status launch(const std::vector<std::string>& argv, const StartOptions& options,
                  std::optional<std::string> opened);

    std::vector<Running> children_;
    QTimer reaper_;
};

// The recording fake: records what would have been started or opened; fails with `failure` when
// one is set.
class RecordingLauncher : public Launcher {
public:
    Status start(const std::vector<std::string>& argv, const StartOptions& options = {}) override;
    Status open(std::string_view target, const StartOptions& options = {}) override;

    std::vector<std::vector<std::string>> started;
    std::vector<std::string> working_directories;
    std::vector<std::string> opened;
    std::vector<std::string> open_working_directories;
    std::optional<Error> failure;
};

// The program that opens documents and links: VARNHOLT_OPEN_PROGRAM, else /usr/bin/xdg-open.
std::string open_program();

// The argument vector that opens `target`. A target that is empty or begins with '-' (which the
// opener would take for an option) is refused.
Result<std::vector<std::string>> open_command(std::string_view target);

// Why the opener ended with `exit_code` (the codes xdg-open documents).
Error opener_failure(int exit_code);

}  // namespace platform::qt
