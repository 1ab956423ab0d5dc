#include "console/tests/console_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <grp.h>
#include <unistd.h>

#include "platform/profile.h"

namespace console::testing {

namespace fs = std::filesystem;

bool file_exists(const std::string& path) { return fs::exists(path); }

std::string data_file(const std::string& name) {
    return read_file(std::string(VARNHOLT_SOURCE_DIR) + "/console/tests/data/" + name);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

ConsoleDir::ConsoleDir()
    : root_(dir_.path().toStdString()), prog_(root_ + "/prog"), host_(root_ + "/host") {
    fs::create_directory(prog_);
    fs::copy_file(std::string(VARNHOLT_STAGE_DIR) + "/Quadrel.exe", prog_path("Quadrel.exe"));
    make_host("host");
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    env_.insert("VARNHOLT_MESSAGEBOX_RECORD", QString::fromStdString(root_ + "/boxes.txt"));
    env_.insert("VARNHOLT_FILEDIALOG_RECORD", QString::fromStdString(root_ + "/dialogs.txt"));
    env_.insert("VARNHOLT_WINDOW_RECORD", QString::fromStdString(root_ + "/windows.txt"));
    // The splash closes at once rather than after its 3 seconds.
    env_.insert("VARNHOLT_SPLASH_MS", "1");
}

std::string ConsoleDir::expected(const std::string& data_name) const {
    return replace_all(replace_all(data_file(data_name), "@HOSTDIR@", host_), "@CONSOLEDIR@",
                       prog_);
}

std::string ConsoleDir::make_host(const std::string& name) const {
    const std::string dir = root_ + "/" + name;
    fs::create_directory(dir);
    write_file(dir + "/QUILLET.INI", replace_all(data_file("QUILLET.INI"), "@HOSTDIR@", dir));
    return dir;
}

std::optional<std::string> ConsoleDir::get(const std::string& file, const char* section,
                                           const char* key) const {
    // A fallback no run writes tells a missing key from an empty one.
    constexpr const char* kMissing = "\x01missing";
    std::string value = platform::profile::read(file, section, key, kMissing);
    if (value == kMissing) return std::nullopt;
    return value;
}

void ConsoleDir::set(const std::string& file, const char* section, const char* key,
                     std::optional<std::string> value) const {
    platform::profile::write(file, section, key,
                             value ? std::optional<std::string_view>(*value) : std::nullopt);
}

void ConsoleDir::answer_dialogs(const std::vector<std::string>& answers) {
    std::string text;
    for (const auto& a : answers) text += a + "\n";
    write_file(root_ + "/answers.txt", text);
    env_.insert("VARNHOLT_FILEDIALOG_ANSWERS", QString::fromStdString(root_ + "/answers.txt"));
}

std::vector<platform::qt::RecordedBox> ConsoleDir::boxes() const {
    return platform::qt::read_records(root_ + "/boxes.txt");
}

std::vector<OpenFileRequest> ConsoleDir::dialogs() const {
    return read_records(root_ + "/dialogs.txt");
}

std::vector<std::string> ConsoleDir::windows() const {
    std::vector<std::string> names;
    std::istringstream in(read_file(root_ + "/windows.txt"));
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

namespace {
// The user and group root hands the runs to.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
}  // namespace

std::string ConsoleDir::hand_to_another_user() {
    if (::geteuid() != 0) return {};
    // The temporary directory's parent stays root's: its mode lets others in.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto hand_over = [](const fs::path& path) -> std::string {
        if (::lchown(path.c_str(), kOtherUser, kOtherGroup) == 0) return {};
        return "cannot hand " + path.string() + " to user " + std::to_string(kOtherUser) + ": " +
               std::strerror(errno);
    };
    if (std::string why = hand_over(root_); !why.empty()) return why;
    for (const auto& e : fs::recursive_directory_iterator(root_))
        if (std::string why = hand_over(e.path()); !why.empty()) return why;
    another_user_ = true;
    return {};
}

std::unique_ptr<QProcess> ConsoleDir::start(const std::vector<std::string>& args,
                                            const std::string& working_dir) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env_);
    if (another_user_)
        process->setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 ||
                ::setuid(kOtherUser) != 0)
                ::_exit(126);
        });
    process->setWorkingDirectory(QString::fromStdString(working_dir.empty() ? prog_ : working_dir));
    QStringList arguments;
    for (const auto& a : args) arguments << QString::fromStdString(a);
    process->start(QString::fromStdString(prog_path("Quadrel.exe")), arguments);
    return process;
}

RunResult ConsoleDir::run(const std::vector<std::string>& args,
                          const std::string& working_dir) const {
    auto process = start(args, working_dir);
    RunResult result;
    result.finished = process->waitForStarted() &&
                      process->waitForFinished(static_cast<int>(kRunLimit.count()));
    if (!result.finished) {
        process->kill();
        process->waitForFinished();
    }
    result.exit_code =
        process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.errors = process->readAllStandardError().toStdString();
    return result;
}

}  // namespace console::testing
