// Programs started from argument vectors with posix_spawn: never through a shell, never with a
// PATH search, every descriptor of ours closed in the child, standard input the null device.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/result.h"

namespace platform {

// Splits one command-line string into arguments by the Windows C runtime's rules (blanks and
// TABs separate; double quotes group; 2n backslashes before a quote give n and a quote toggles;
// 2n+1 give n and a literal quote; "" inside quotes gives a literal quote).
std::vector<std::string> split_command_line(std::string_view line);

struct StartOptions {
    std::string working_directory;  // empty: the caller's
    // The child leads a new process group of its own, so that kill_group also ends whatever it
    // started in turn.
    bool own_process_group = false;
    // A file the child creates (empty, mode 0600, never through a link) as the last step before
    // the program replaces it, so that the file exists only once the program runs, whatever
    // becomes of this process meanwhile. The start is refused while anything is at that path;
    // a start that fails leaves no file. A relative path names one in the caller's directory.
    std::string created_file{};
    // The program's path as spelled on disk, looked at by the caller just before (a regular,
    // executable file), started in place of argv[0]'s lookup; the working directory is then
    // spelled as on disk too and looked at by the caller. Both are used as given (argv[0] stays
    // the child's argv[0]): should either have changed since, the start fails as the system
    // refuses it.
    std::string checked_program{};
};

class Child {
public:
    explicit Child(pid_t pid, bool own_group = false) : pid_(pid), own_group_(own_group) {}
    pid_t pid() const { return pid_; }
    // The exit code once the child has ended (128 + signal number for a signal), else nothing.
    std::optional<int> poll();
    // Blocks until the child ends; its exit code.
    int wait();
    // The signal that ended the child, once it has ended; nothing for a child that exited by
    // itself (also with a code above 128, which a shell would show as a signal).
    std::optional<int> end_signal() const { return signal_; }
    // Blocks until the child ends or `limit` has passed: its exit code as wait() gives it, or
    // nothing when the time is up (the child still runs then).
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // Sends SIGKILL to the child's process group (to the child alone when it was not started in
    // a group of its own) and collects it, so that no zombie stays behind. A child already
    // collected is left alone: its pid may name another process by now.
    void kill_group();

private:
    pid_t pid_;
    bool own_group_;
    std::optional<int> code_;
    std::optional<int> signal_;
};

// Starts argv[0] (a path, resolved without case) with the arguments. Refused while SIGCHLD is
// ignored (a disposition inherited from whoever started this process): the child's end could
// then never be waited for, and its exit code would be lost. Standard output is flushed first, so
// that what this process printed comes before what the child prints.
Result<Child> start_process(const std::vector<std::string>& argv, const StartOptions& options = {});

// Starts and waits. -1 when the program could not be started, with the error text in `error`.
int run_and_wait(const std::vector<std::string>& argv, const StartOptions& options = {},
                 std::string* error = nullptr);

// Collects every child of this process that has ended (programs started and not waited for).
void reap_exited_children();

}  // namespace platform
