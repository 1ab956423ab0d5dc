// A program directory of its own for one tray controller under test: VARNHOLT.INI and
// Lombrit.dat, the staged stand-ins copied in on demand, the records they leave, VereDor.log,
// and the dispatcher's lock and stop request. Every dispatcher started in it is stopped when it
// goes.
#pragma once

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/fakes/record.h"

namespace fakes {
// Readable failure messages for recorded starts.
void PrintTo(const Start& start, std::ostream* out);
}  // namespace fakes

namespace tray::testing {

// Longest wait for something a test expects to happen soon: a bound only a hang reaches, also
// when a loaded machine is slow to start the sanitized programs.
inline constexpr std::chrono::milliseconds kWait{30000};

// Name of the recording opener the tests put in place of the desktop's.
inline constexpr const char* kOpener = "opener";

class ProgramDir {
public:
    ProgramDir();
    ~ProgramDir();
    ProgramDir(const ProgramDir&) = delete;
    ProgramDir& operator=(const ProgramDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string ini() const { return path("VARNHOLT.INI"); }

    void set(const char* section, const char* key, const std::string& value);
    void remove(const char* section, const char* key);
    std::optional<std::string> get(const char* section, const char* key) const;
    void set_lombrit(const char* key, const std::string& value);

    // Copies the recording stand-in of the tests, else the staged program, `staged` (by default
    // `name` itself) in under `name`.
    void install(const std::string& name, const std::string& staged = {});
    // A recording stand-in under `name` (download.exe, Quadrel.exe, Dorvikan.exe, opener).
    void install_recorder(const std::string& name) { install(name, "Irvesk.exe"); }
    // The dispatcher stand-in with a Tesmurak.ini that has it start /bin/true.
    void install_dispatcher();
    // Starts the dispatcher here as the starter would and waits until it holds its lock.
    bool start_dispatcher();

    std::vector<fakes::Start> starts() const { return fakes::read_starts(dir_); }
    // Waits until at least `count` starts are recorded.
    bool wait_for_starts(std::size_t count, std::chrono::milliseconds limit = kWait) const;

    // VereDor.log of `log_dir` (the program directory when empty), line by line.
    std::vector<std::string> log_lines(const std::string& log_dir = {}) const;
    std::string log_text(const std::string& log_dir = {}) const;
    // The log lines without their date and time.
    std::vector<std::string> log_texts(const std::string& log_dir = {}) const;

    bool exists(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

    // The dispatcher's lock is held (by a running dispatcher), looked at without deleting it.
    bool dispatcher_runs() const;
    bool wait_for_dispatcher(bool running, std::chrono::milliseconds limit = kWait) const;
    // Which of tesmurak.sem, zeskavor.sem and EXITSCAN.SEM exist, as "tzE" letters.
    std::string stop_request() const;

private:
    void stop_dispatchers() const;

    QTemporaryDir root_;
    std::string dir_;
};

// Runs the event loop until `done` holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait);
// Runs the event loop for `time`, for checks that something does not happen.
void spin(std::chrono::milliseconds time);

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A glob of one kind: '%' in `pattern` stands for any run of characters.
bool matches(const std::string& text, const std::string& pattern);

}  // namespace tray::testing
