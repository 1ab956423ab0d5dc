// Runs the built engine as a process from a temporary program directory, the way the dispatcher
// starts it: a copy of Varnholt.exe and VERINFO.INI, so that its own directory is the temporary one.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace engine::testing {

struct Finished {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

class EngineProcess {
public:
    // Starts <program dir>/Varnholt.exe with the arguments; `input` becomes its standard input,
    // followed by the end of input; without `input` standard input is a pipe that stays open and
    // silent until the engine has ended. `env` is added to the test's environment.
    EngineProcess(const std::string& program_dir, const std::vector<std::string>& args,
                  const std::optional<std::string>& input,
                  const std::map<std::string, std::string>& env)
        : out_(program_dir + "/.stdout"), err_(program_dir + "/.stderr") {
        const std::string in_path = program_dir + "/.stdin";
        int silent[2] = {-1, -1};
        if (input) write_raw(in_path, *input);
        else if (::pipe2(silent, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{program_dir + "/Varnholt.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) envs.push_back(entry);
        }
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input) posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
        else posix_spawn_file_actions_adddup2(&actions, silent[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : envs) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        // Relative paths of the engine must not depend on the test's directory.
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (!input) {
            ::close(silent[0]);
            silent_input_ = silent[1];
        }
    }
    ~EngineProcess() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (silent_input_ >= 0) ::close(silent_input_);
    }
    EngineProcess(EngineProcess&& o) noexcept
        : pid_(std::exchange(o.pid_, -1)), done_(o.done_), silent_input_(std::exchange(o.silent_input_, -1)),
          out_(std::move(o.out_)), err_(std::move(o.err_)) {}
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits for the end, at most `limit` (then kills it and reports exit code -1). The default
    // is a bound only a hang reaches: a sanitized run over many messages on a busy machine takes
    // minutes.
    Finished wait(std::chrono::seconds limit = std::chrono::seconds(900)) {
        Finished result;
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (pid_ > 0 && !done_) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                done_ = true;
                result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                done_ = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        result.out = read_raw(out_);
        result.err = read_raw(err_);
        return result;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int silent_input_ = -1;  // write end of a silent standard input, held open
    std::string out_, err_;
};

}  // namespace engine::testing
