/*
 * Builds a fresh program directory for each run and drives the built program inside it. The
 * constructor copies download.exe from the stage directory and creates Temp, Dest and log. It
 * starts the child environment from the system one and adds a headless platform, a message-box
 * record file, the request timeout and the watchdog interval; set_env and set_watchdog_ms can
 * change these before run. set, remove and get edit the INI file through the profile helpers, and
 * use_mode, use_ftp and use_http layer a mode's keys on top of them. run starts the program, polls
 * until it exits or the limit passes, and the log and box readers then inspect what it left.
 */
#include "downloader/tests/program_dir.h"

#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/net/tests/wait.h"
#include "platform/profile.h"

namespace downloader::testing {

namespace fs = std::filesystem;

bool file_exists(const std::string& path) { return fs::exists(path); }

// dir_ is built from root_, so root_ must stay declared before dir_; otherwise dir_ would read a
// temporary directory that does not exist yet.
ProgramDir::ProgramDir() : dir_(root_.path().toStdString()) {
    fs::copy_file(std::string(VARNHOLT_STAGE_DIR) + "/download.exe", path("download.exe"));
    fs::create_directory(temp());
    fs::create_directory(dest());
    fs::create_directory(logs());
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    env_.insert("VARNHOLT_MESSAGEBOX_RECORD", QString::fromStdString(path("boxes.txt")));
    env_.insert("VARNHOLT_DOWNLOAD_TIMEOUT_MS", QString::number(kTestTimeoutMs));
    set_watchdog_ms(kTestWatchdogMs);
}

void ProgramDir::set(const char* section, const char* key, const std::string& value) {
    platform::profile::write(ini(), section, key, std::string_view(value));
}

void ProgramDir::remove(const char* section, const char* key) {
    platform::profile::write(ini(), section, key, std::nullopt);
}

std::optional<std::string> ProgramDir::get(const char* section, const char* key) const {
    // A fallback no run writes tells a missing key from an empty one.
    constexpr const char* kMissing = "\x01missing";
    // A key that is present but empty reads back as "", while a missing key returns the fallback
    // and becomes nullopt, so callers can tell the two apart.
    std::string value = platform::profile::read(ini(), section, key, kMissing);
    if (value == kMissing) return std::nullopt;
    return value;
}

// Also writes the pre-run update state, Lastver as the fetched version and Currentver as the older
// one, which the outcome tests compare against after the run.
void ProgramDir::use_mode(const char* download_type) {
    set("Config", "DownloadType", download_type);
    set("Config", "Tempdir", temp());
    set("Config", "DestDir", dest());
    set("Config", "LogFilePath", logs());
    set("Config", "Lastver", kFetchedVersion);
    set("Config", "Currentver", kOlderVersion);
}

void ProgramDir::use_ftp(int port, const std::string& user, const std::string& password,
                         const std::string& host) {
    // use_mode runs first, so an FTP setup always carries the shared directory keys and the
    // starting update state.
    use_mode("1");
    set("Config", "FtpHost", host);
    set("Config", "Ftpport", std::to_string(port));
    set("Config", "SourceDir", "/pub");
    set("Config", "Username", user);
    set("Config", "Password", password);
}

void ProgramDir::use_http(const std::string& host_url, const std::string& source_url) {
    use_mode("2");
    set("Config", "HTTPHost", host_url);
    set("Config", "SourceURL", source_url);
}

std::string ProgramDir::log_text() const { return read_file(logs() + "/Download.log"); }

std::vector<std::string> ProgramDir::log_lines() const {
    std::vector<std::string> lines;
    const std::string text = log_text();
    std::size_t start = 0;
    // Splits only on CR LF. For "a\r\nb" the loop keeps "a", and the trailing fragment becomes
    // "b<no CR LF>", so a test comparing whole lines fails visibly on an unterminated last line.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no CR LF>");
    return lines;
}

std::vector<platform::qt::RecordedBox> ProgramDir::boxes() const {
    return platform::qt::read_records(path("boxes.txt"));
}

namespace {

// The peak resident size (VmHWM) of a running process, 0 once it is gone.
long peak_kib(qint64 pid) {
    // For a line "VmHWM:    1234 kB", strtol skips the blanks after the label and stops at " kB",
    // giving 1234. If the status file cannot be opened, the loop reads nothing and the result is
    // 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

}  // namespace

RunResult ProgramDir::run(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    QProcess process;
    process.setProcessEnvironment(env_);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QString::fromStdString(dir_));
    QStringList arguments;
    for (const auto& a : args) arguments << QString::fromStdString(a);
    process.start(QString::fromStdString(path("download.exe")), arguments);
    RunResult result;
    // finished is true only if the process started and stopped running within the limit. Each poll
    // also raises peak_kib to the largest size read so far.
    result.finished = process.waitForStarted() &&
                      net::testing::wait_until(
                          [&] {
                              result.peak_kib = std::max(result.peak_kib,
                                                         peak_kib(process.processId()));
                              return process.state() == QProcess::NotRunning;
                          },
                          limit);
    // On timeout the process is killed and reaped, so its exit status and output can still be read
    // below and no child outlives the test.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    // A crash or the kill above gives -1 instead of an exit code.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Merged channels make this a single stream holding both stdout and stderr.
    result.output = process.readAll().toStdString();
    return result;
}

std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       const std::string& prefix) {
    std::vector<std::string> out;
    // rfind(prefix, 0) == 0 is the starts-with test, and matches keep their original order.
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace downloader::testing
