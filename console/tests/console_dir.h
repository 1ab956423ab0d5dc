// A program directory and a host directory of their own for runs of the built Quadrel.exe: a copy
// of the program, the host's QUILLET.INI made from the checked-in fixture, and the record files
// of the message-box, file-dialog and window hooks.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/file_dialogs.h"
#include "platform/qt/message_boxes.h"
#include "platform/tests/temp_dir.h"

namespace console::testing {

// Longest a run may take; every run here ends in well under a second.
inline constexpr std::chrono::milliseconds kRunLimit{30000};

struct RunResult {
    bool finished = false;  // ended within the limit
    int exit_code = -1;
    std::string errors;     // standard error
};

// Whole files, as every component's tests read and write them.
inline std::string read_file(const std::string& path) {
    return platform::testing::read_bytes(path);
}
inline void write_file(const std::string& path, const std::string& bytes) {
    platform::testing::write_bytes(path, bytes);
}
bool file_exists(const std::string& path);
// The checked-in file of console/tests/data.
std::string data_file(const std::string& name);
// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

class ConsoleDir {
public:
    ConsoleDir();

    const std::string& root() const { return root_; }
    const std::string& prog() const { return prog_; }
    const std::string& host() const { return host_; }
    std::string prog_path(const std::string& name) const { return prog_ + "/" + name; }
    std::string host_path(const std::string& name) const { return host_ + "/" + name; }
    std::string settings() const { return prog_path("varnholt.ini"); }
    std::string host_settings() const { return host_path("QUILLET.INI"); }

    // A checked-in file with @HOSTDIR@ and @CONSOLEDIR@ filled in for these directories.
    std::string expected(const std::string& data_name) const;
    // A host directory below the root holding the fixture QUILLET.INI.
    std::string make_host(const std::string& name) const;

    // A settings value, or nothing when the key is missing.
    std::optional<std::string> get(const std::string& file, const char* section,
                                   const char* key) const;
    void set(const std::string& file, const char* section, const char* key,
             std::optional<std::string> value) const;

    // The paths the file dialog answers with, in order; "" is a cancel.
    void answer_dialogs(const std::vector<std::string>& answers);

    std::vector<platform::qt::RecordedBox> boxes() const;
    std::vector<OpenFileRequest> dialogs() const;
    std::vector<std::string> windows() const;

    // From now on Quadrel.exe runs as a user without the rights of root, and every file made so
    // far belongs to that user, so that a mode taken away (a read-only directory) binds the
    // console also when the tests run as root. Nothing changes for a test run by another user.
    // Returns what kept a file from changing its owner (empty when all did), for the test to
    // skip with: a run as root that cannot hand its files over tests nothing of the modes.
    [[nodiscard]] std::string hand_to_another_user();

    // Runs Quadrel.exe with the arguments in `working_dir` (the program directory when empty).
    RunResult run(const std::vector<std::string>& args, const std::string& working_dir = {}) const;
    // Starts Quadrel.exe and leaves it running.
    std::unique_ptr<QProcess> start(const std::vector<std::string>& args,
                                    const std::string& working_dir = {}) const;

private:
    QTemporaryDir dir_;
    std::string root_, prog_, host_;
    QProcessEnvironment env_;
    bool another_user_ = false;
};

}  // namespace console::testing
