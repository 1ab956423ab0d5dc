// Test support: a program and host directory of its own for runs of the collector, the built
// Dorvikan.exe started as a process under the offscreen platform with scripted message boxes,
// and the checks of an archive through unzip.
//
// Layout below a fresh temporary root:
//   prog/      Dorvikan.exe, Garnofel.exe (copies of the built ones), VARNHOLT.INI (proxy and
//              login passwords in clear text), Garnofel.ini (delivers into ../queue),
//              readme.txt, an older Dorvikan.zip
//   log/       the ReportDirectory: REPORT.LOG, notes.txt, a symbolic link link.log to the
//              host's QUILLET.INI, a sub-directory old/ with inner.log, a directory dir.log/
//   host/      the Quillet host: QUILLET.INI (a password), userlist.dat, domains.dat
//   vpop3/     the VPOP3 base directory: vpop3.log, users.dat
//   registry/  the registry store: the vendor's key with BasePath and a password value, and
//              another vendor's key that no export may take
//   queue/     where the mail sender delivers
//   tmp/       the runs' TMPDIR
//   stray.dat, stray.ini in the root, the directory the collector is started in
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/qt/message_boxes.h"
#include "platform/tests/temp_dir.h"

namespace debugcollector::testing {

// Longest a run of the collector may take (the sanitizers slow every start).
inline constexpr std::chrono::milliseconds kRunLimit{60000};
// Longest the mail sender, which the collector does not wait for, may take to deliver.
inline constexpr std::chrono::milliseconds kMailLimit{30000};

// The clear-text secrets of the fixture: none may ever be found in an archive.
inline constexpr std::array<std::string_view, 7> kSecrets = {
    "ftp-secret", "http-secret", "socks-secret", "anon-secret",
    "host-secret", "reg-secret", "other-secret"};

// Whole files, as every component's tests read and write them.
inline std::string read_file(const std::string& path) {
    return platform::testing::read_bytes(path);
}
inline void write_file(const std::string& path, const std::string& bytes) {
    platform::testing::write_bytes(path, bytes);
}
void set_mtime(const std::string& path, std::int64_t seconds);

struct Outcome {
    bool finished = false;  // ended within its limit
    int code = -1;          // exit code; 128 + signal; -1 when it did not start
    std::string output;     // standard output and error
};

// Runs argv[0] (a path) in `cwd` with the environment plus `extra_env` ("NAME=value").
Outcome run_process(const std::vector<std::string>& argv, const std::string& cwd = {},
                    const std::vector<std::string>& extra_env = {},
                    std::chrono::milliseconds limit = kRunLimit);

// The archive as unzip sees it.
std::vector<std::string> unzip_names(const std::string& archive);      // `unzip -l`
Outcome unzip_test(const std::string& archive);                        // `unzip -t`
std::string unzip_member(const std::string& archive, const std::string& entry);  // `unzip -p`
std::string unzip_all(const std::string& archive);                     // every member
// The method column of `unzip -v` for each member ("Stored", "Defl:X", ...), by name.
std::vector<std::pair<std::string, std::string>> unzip_methods(const std::string& archive);

// A fresh directory below the system's temporary directory, canonical, removed at the end.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class CollectorDir {
public:
    CollectorDir();

    std::string root() const { return root_.path(); }
    std::string prog() const { return root() + "/prog"; }
    std::string logs() const { return root() + "/log"; }
    std::string host() const { return root() + "/host"; }
    std::string vpop3() const { return root() + "/vpop3"; }
    std::string queue() const { return root() + "/queue"; }
    std::string registry() const { return root() + "/registry"; }
    // The temporary directory of the runs (TMPDIR), where each makes a directory of its own.
    std::string tmp() const { return root() + "/tmp"; }
    // The directory the run made for itself there (Dorvikan-XXXXXX); empty unless exactly one.
    std::string run_directory() const;
    std::string path(std::string_view name) const { return prog() + "/" + std::string(name); }
    std::string ini() const { return path("VARNHOLT.INI"); }
    std::string archive() const { return path("debugvh.zip"); }

    // A root-relative path as an entry name of the archive, and back.
    std::string entry(std::string_view relative) const;
    std::string relative(std::string_view entry) const;

    // [General] of VARNHOLT.INI; nothing removes the key.
    void set(const char* key, std::optional<std::string> value);
    // The buttons the scripted message boxes answer with, in order.
    void answer(const std::vector<std::string>& buttons);

    // Runs Dorvikan.exe, under `wrapper` (a program and its arguments) when one is given.
    Outcome run(const std::vector<std::string>& wrapper = {});
    std::vector<platform::qt::RecordedBox> boxes() const;

    // The queue files the mail sender delivered, oldest name first.
    std::vector<std::string> queue_files() const;
    // Waits until the mail sender has logged a line to `log` (a root-relative path).
    bool wait_for_mail_log(const std::string& log) const;

private:
    TempRoot root_;
};

}  // namespace debugcollector::testing
