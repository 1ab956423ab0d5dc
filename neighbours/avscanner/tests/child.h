// Test helper: runs a built program as a process and collects its exit code and output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testing_child {

struct Outcome {
    int code = -1;    // exit code; 128 + signal for a signal; -1 when it did not start
    std::string out;  // standard output
    std::string err;  // standard error
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts argv[0] (a path) with `cwd` as its working directory (empty: ours), waits, and returns
// its exit code and output. No shell is involved.
inline Outcome run(const std::vector<std::string>& argv, const std::string& cwd = {}) {
    char out_name[] = "/tmp/vh_child_out_XXXXXX";
    char err_name[] = "/tmp/vh_child_err_XXXXXX";
    int out_fd = ::mkstemp(out_name);
    int err_fd = ::mkstemp(err_name);
    Outcome o;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_fd);
    ::close(err_fd);
    o.out = slurp(out_name);
    o.err = slurp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return o;
}

}  // namespace testing_child
