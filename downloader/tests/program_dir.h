// A program directory of its own for one run of the built download.exe: a copy of the program,
// VARNHOLT.INI, Tempdir, DestDir and the log directory, and a runner that starts the program as a
// process while this process's event loop serves the scripted peers.
#pragma once

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/message_boxes.h"
#include "platform/tests/temp_dir.h"

namespace downloader::testing {

// Longest a test run may take; every run here ends in a few seconds.
inline constexpr std::chrono::milliseconds kRunLimit{60000};

// Intervals the runs use unless a test sets its own (the built-in ones are minutes). The request
// timeout is far from every watchdog a test sets, so which of the two fires never depends on how
// busy the machine is; a run that goes well never waits for it.
inline constexpr int kTestWatchdogMs = 20000;
inline constexpr int kTestTimeoutMs = 40000;

// A fetched version and an older interrupted one, as the tray would have left them.
inline constexpr const char* kFetchedVersion = "12/5/2024 10:00:00";
inline constexpr const char* kOlderVersion = "1/1/2020 0:00:00";

struct RunResult {
    bool finished = false;  // ended within the limit
    int exit_code = -1;
    std::string output;     // stdout and stderr
    long peak_kib = 0;      // peak resident size seen while it ran (VmHWM)
};

class ProgramDir {
public:
    ProgramDir();

    const std::string& dir() const { return dir_; }
    std::string temp() const { return dir_ + "/Temp"; }
    std::string dest() const { return dir_ + "/Dest"; }
    std::string logs() const { return dir_ + "/log"; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string ini() const { return path("VARNHOLT.INI"); }

    void set(const char* section, const char* key, const std::string& value);
    void remove(const char* section, const char* key);
    // The value, or nothing when the key is missing.
    std::optional<std::string> get(const char* section, const char* key) const;

    // The keys every mode needs, and the update state before the run.
    void use_mode(const char* download_type);
    // A direct FTP run against `host`:`port`, in /pub, with the login given.
    void use_ftp(int port, const std::string& user, const std::string& password,
                 const std::string& host = "127.0.0.1");
    // An HTTP run: the listing below `host_url`, the files below `source_url`.
    void use_http(const std::string& host_url, const std::string& source_url);

    std::vector<std::string> log_lines() const;
    std::string log_text() const;
    std::vector<platform::qt::RecordedBox> boxes() const;

    // Environment of the next run on top of the test hooks.
    void set_env(const QString& name, const QString& value) { env_.insert(name, value); }
    void set_watchdog_ms(int ms) { set_env("VARNHOLT_DOWNLOAD_WATCHDOG_MS", QString::number(ms)); }

    RunResult run(const std::vector<std::string>& args = {},
                  std::chrono::milliseconds limit = kRunLimit);

private:
    QTemporaryDir root_;
    std::string dir_;
    QProcessEnvironment env_;
};

// Whole files, as every component's tests read and write them.
inline std::string read_file(const std::string& path) {
    return platform::testing::read_bytes(path);
}
inline void write_file(const std::string& path, const std::string& bytes) {
    platform::testing::write_bytes(path, bytes);
}
bool file_exists(const std::string& path);

// The lines of `lines` that start with `prefix`.
std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       const std::string& prefix);
bool contains_line(const std::vector<std::string>& lines, const std::string& line);

}  // namespace downloader::testing
