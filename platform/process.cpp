// Processes from argument vectors on posix_spawn.
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform {

namespace {

// The exit code a shell would report: 128 + n for a child ended by signal n.
constexpr int kSignalBase = 128;
// Descriptors from here on are ours and never reach a child (0, 1 and 2 are inherited).
constexpr int kFirstPrivateFd = 3;
// Between two looks at a child whose end cannot be waited for on a process descriptor.
constexpr std::chrono::milliseconds kPollStep{10};

using Clock = std::chrono::steady_clock;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return kSignalBase + WTERMSIG(status);
    return -1;
}

// `limit` from now, saturated so that a very long limit does not overflow the clock.
Clock::time_point deadline_after(std::chrono::milliseconds limit) {
    const Clock::time_point now = Clock::now();
    if (limit <= std::chrono::milliseconds::zero()) return now;
    if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + limit;
}

// The time left until `deadline` as a poll(2) time-out: never negative, at most INT_MAX ms.
int poll_timeout(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// A descriptor that turns readable when the process ends (close-on-exec), or -1. Called through
// syscall(): glibc 2.36 declares pidfd_open in <sys/pidfd.h> without C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

enum class Waited { ended, timed_out, failed };

// Waits until the process behind `pidfd` has ended (the descriptor turns readable) or the
// deadline has passed.
Waited wait_on_pidfd(int pidfd, Clock::time_point deadline) {
    pollfd watched{pidfd, POLLIN, 0};
    while (true) {
        int rc = ::poll(&watched, 1, poll_timeout(deadline));
        if (rc > 0) return Waited::ended;
        if (rc < 0 && errno != EINTR) return Waited::failed;
        if (Clock::now() >= deadline) return Waited::timed_out;  // else interrupted or cut short
    }
}

// The path made absolute, so that a relative one still means the caller's directory after the
// child has changed into its working directory.
std::string absolute_path(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? path : join_path(cwd.string(), path);
}

// Whether each of this process's outputs (standard output, standard error) leads nowhere:
// closed, or a pipe, socket or terminal whose other end has gone. A child given such an output
// would die of SIGPIPE on its first line. One poll looks at both: no events are asked for, so
// only a descriptor that is not open (POLLNVAL), an error or a hang-up is reported.
std::array<bool, 2> outputs_gone() {
    std::array<pollfd, 2> watched{{{STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
    if (::poll(watched.data(), watched.size(), 0) <= 0) return {false, false};
    const auto gone = [](const pollfd& p) { return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; };
    return {gone(watched[0]), gone(watched[1])};
}

// posix_spawn reports a failed exec only through the child on some systems, so check first.
// `found` is what the stat of the program's path showed.
Status check_executable(const std::string& path, const ResolvedPath& found, const struct stat& st) {
    if (found.error != 0) return Error::from_errno("cannot start " + path, found.error);
    if (!S_ISREG(st.st_mode)) return Error::from_errno("cannot start " + path, EACCES);
    if (::access(path.c_str(), X_OK) != 0) return Error::from_errno("cannot start " + path);
    return {};
}

Status check_directory(const ResolvedPath& dir, const struct stat& st) {
    if (dir.error != 0) return Error::from_errno("cannot enter " + dir.path, dir.error);
    if (!S_ISDIR(st.st_mode)) return Error::from_errno("cannot enter " + dir.path, ENOTDIR);
    return {};
}

// The file the child is to create is not there yet (a link or a directory counts as there).
Status check_absent(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) return Error{EEXIST, path + " exists already"};
    if (errno != ENOENT) return Error::from_errno("cannot examine " + path);
    return {};
}

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }

    int prepare(const std::string& working_directory, bool own_process_group,
                const std::string& created_file) {
        // A child starts with no blocked signals and default handling, whatever the parent set
        // up (an ignored SIGPIPE would otherwise stay ignored across exec).
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        int rc = ::posix_spawnattr_setsigmask(&attr_, &none);
        if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_process_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr_, 0);  // 0: the child's own pid
        }
        if (rc == 0) rc = ::posix_spawnattr_setflags(&attr_, flags);
        // Every descriptor of ours is O_CLOEXEC already; this also covers a library's that is not.
        if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, kFirstPrivateFd);
        if (rc == 0 && !working_directory.empty())
            rc = ::posix_spawn_file_actions_addchdir_np(&actions_, working_directory.c_str());
        // Standard input is the null device: no child waits on input that never comes (a
        // scanner that reads it would hold up every message until its time limit).
        if (rc == 0)
            rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // An output of ours that has gone is the null device for the child.
        const std::array<bool, 2> gone = outputs_gone();
        for (int fd : {STDOUT_FILENO, STDERR_FILENO})
            if (rc == 0 && gone[fd == STDOUT_FILENO ? 0 : 1])
                rc = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0);
        // Last, so that nothing but the exec itself can fail once the file exists; closed again
        // at once, so that the program never holds it.
        if (rc == 0 && !created_file.empty())
            rc = ::posix_spawn_file_actions_addopen(
                &actions_, kFirstPrivateFd, created_file.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (rc == 0 && !created_file.empty())
            rc = ::posix_spawn_file_actions_addclose(&actions_, kFirstPrivateFd);
        return rc;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && is_blank(line[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool in_quotes = false;
        while (i < n) {
            std::size_t slashes = 0;
            while (i < n && line[i] == '\\') { ++slashes; ++i; }
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';                        // \" is a literal quote
                } else if (in_quotes && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';                        // "" inside quotes is a literal quote
                    ++i;
                } else {
                    in_quotes = !in_quotes;
                }
                ++i;
                continue;
            }
            arg.append(slashes, '\\');                 // backslashes not before a quote are literal
            if (i >= n || (!in_quotes && is_blank(line[i]))) break;
            arg += line[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::optional<int> Child::poll() {
    if (code_) return code_;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    // ECHILD: collected elsewhere (reap_exited_children), so it has ended; its code is lost.
    code_ = got < 0 ? -1 : exit_code_of(status);
    if (got > 0 && WIFSIGNALED(status)) signal_ = WTERMSIG(status);
    return code_;
}

int Child::wait() {
    if (code_) return *code_;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    code_ = got < 0 ? -1 : exit_code_of(status);
    if (got > 0 && WIFSIGNALED(status)) signal_ = WTERMSIG(status);
    return *code_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = deadline_after(limit);
    // Not collected yet, the pid still names the child (a zombie at worst): its descriptor
    // turns readable at once when it has ended already.
    if (code_) return code_;
    UniqueFd pidfd(open_pidfd(pid_));
    if (pidfd.valid()) {
        switch (wait_on_pidfd(pidfd.get(), deadline)) {
            case Waited::ended: return wait();  // returns at once: the child has ended
            case Waited::timed_out: return poll();
            case Waited::failed: break;
        }
    }
    // No process descriptor (an old kernel): look again at short intervals.
    while (true) {
        if (std::optional<int> code = poll()) return code;
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return std::nullopt;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, kPollStep));
    }
}

void Child::kill_group() {
    // Until the child is collected its pid, and so its group's id, names no other process.
    if (code_) return;
    if (own_group_) ::killpg(pid_, SIGKILL);
    // The child itself as well, in case it has moved to another group.
    ::kill(pid_, SIGKILL);
    wait();
}

namespace {

// Whether this process's children are collected by the kernel on their own (SIGCHLD ignored or
// SA_NOCLDWAIT), so that waitpid never sees them end.
bool children_unwaitable() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) return false;
    return current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0;
}

}  // namespace

Result<Child> start_process(const std::vector<std::string>& argv, const StartOptions& options) {
    if (argv.empty() || argv.front().empty()) return Error::from_errno("cannot start a program without a name", EINVAL);
    // Each path is resolved and looked at in one go, unless the caller did so just before.
    struct stat program_status {};
    const bool checked = !options.checked_program.empty();
    const ResolvedPath found = checked ? ResolvedPath{options.checked_program, 0}
                                       : resolve_and_stat(argv.front(), program_status);
    const std::string program = absolute_path(found.path);
    if (children_unwaitable())
        return Error{0, "SIGCHLD is ignored (as the parent of this process set it up), so the "
                        "end and exit code of " + program + " could not be waited for"};
    if (!checked)
        if (Status st = check_executable(program, found, program_status); !st) return st.error();
    std::string working_directory;
    if (checked) {
        working_directory = options.working_directory;
    } else if (!options.working_directory.empty()) {
        struct stat directory_status {};
        const ResolvedPath directory = resolve_and_stat(options.working_directory, directory_status);
        if (Status st = check_directory(directory, directory_status); !st) return st.error();
        working_directory = directory.path;
    }

    std::string created;
    if (!options.created_file.empty()) {
        created = absolute_path(options.created_file);
        if (Status st = check_absent(created); !st)
            return Error{st.error().code, "cannot start " + program + ": " + st.error().text};
    }

    SpawnSetup setup;
    if (int rc = setup.prepare(working_directory, options.own_process_group, created); rc != 0)
        return Error::from_errno("cannot start " + program, rc);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // What this process has written to its standard output so far comes before the child's.
    std::fflush(stdout);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), args.data(), environ);
    if (rc != 0) {
        // The child made the file and then failed to exec; EEXIST: the file is another's.
        if (!created.empty() && rc != EEXIST) (void)::unlink(created.c_str());
        return Error::from_errno("cannot start " + program, rc);
    }
    return Child(pid, options.own_process_group);
}

int run_and_wait(const std::vector<std::string>& argv, const StartOptions& options,
                 std::string* error) {
    Result<Child> child = start_process(argv, options);
    if (!child) {
        if (error) *error = child.error().text;
        return -1;
    }
    return child->wait();
}

void reap_exited_children() {
    int status = 0;
    while (true) {
        pid_t got = ::waitpid(-1, &status, WNOHANG);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        break;  // 0: the rest still run; ECHILD: none left
    }
}

}  // namespace platform
