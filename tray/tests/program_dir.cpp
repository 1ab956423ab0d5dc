#include "tray/tests/program_dir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/lock.h"
#include "platform/profile.h"

namespace fakes {
void PrintTo(const Start& start, std::ostream* out) { *out << "{" << format_start(start) << "}"; }
}  // namespace fakes

namespace tray::testing {

namespace fs = std::filesystem;

namespace {

// How long a dispatcher left running gets to end on its stop request before it is killed.
constexpr std::chrono::milliseconds kStopGrace{3000};

// A fallback no tray writes tells a missing key from an empty one.
constexpr const char* kMissing = "\x01missing";

// The log line's date and time: "dd-mmm-yyyy hh:mm:ss ".
constexpr std::size_t kStampLength = 21;

}  // namespace

ProgramDir::ProgramDir() : dir_(root_.path().toStdString()) {}

ProgramDir::~ProgramDir() { stop_dispatchers(); }

void ProgramDir::stop_dispatchers() const {
    if (dispatcher_runs()) {
        fakes::request_dispatcher_stop(dir_);
        const auto until = std::chrono::steady_clock::now() + kStopGrace;
        while (dispatcher_runs() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever still runs from here is killed, so that no test leaves a dispatcher behind.
    for (pid_t pid : fakes::read_dispatchers(dir_)) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.parent_path() == fs::path(dir_)) ::kill(pid, SIGKILL);
    }
}

void ProgramDir::set(const char* section, const char* key, const std::string& value) {
    platform::profile::write(ini(), section, key, std::string_view(value));
}

void ProgramDir::remove(const char* section, const char* key) {
    platform::profile::write(ini(), section, key, std::nullopt);
}

std::optional<std::string> ProgramDir::get(const char* section, const char* key) const {
    std::string value = platform::profile::read(ini(), section, key, kMissing);
    if (value == kMissing) return std::nullopt;
    return value;
}

void ProgramDir::set_lombrit(const char* key, const std::string& value) {
    platform::profile::write(path("Lombrit.dat"), "Config", key, std::string_view(value));
}

void ProgramDir::install(const std::string& name, const std::string& staged) {
    // The recording stand-ins of the tests first, then the program directory of the build.
    const std::string source = staged.empty() ? name : staged;
    std::string from = std::string(VARNHOLT_FAKES_DIR) + "/" + source;
    if (!fs::exists(from)) from = std::string(VARNHOLT_STAGE_DIR) + "/" + source;
    fs::copy_file(from, path(name), fs::copy_options::overwrite_existing);
}

void ProgramDir::install_dispatcher() {
    install("Tesmurak.exe");
    write("Tesmurak.ini", "[Varnholt]\r\nProgram=/bin/true\r\nInterval=100\r\n");
}

bool ProgramDir::start_dispatcher() {
    install_dispatcher();
    if (!fakes::start_dispatcher(path("Tesmurak.exe"))) return false;
    return wait_for_dispatcher(true);
}

bool ProgramDir::wait_for_starts(std::size_t count, std::chrono::milliseconds limit) const {
    return wait_until([&] { return starts().size() >= count; }, limit);
}

std::string ProgramDir::log_text(const std::string& log_dir) const {
    return read((log_dir.empty() ? dir_ : log_dir) + "/VereDor.log");
}

std::vector<std::string> ProgramDir::log_lines(const std::string& log_dir) const {
    std::vector<std::string> lines;
    const std::string text = log_text(log_dir);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no CR LF>");
    return lines;
}

std::vector<std::string> ProgramDir::log_texts(const std::string& log_dir) const {
    std::vector<std::string> texts;
    for (const auto& line : log_lines(log_dir))
        texts.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : "<short> " + line);
    return texts;
}

bool ProgramDir::exists(const std::string& name) const { return fs::exists(path(name)); }

void ProgramDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(name.front() == '/' ? name : path(name), std::ios::binary | std::ios::trunc) << bytes;
}

std::string ProgramDir::read(const std::string& name) const {
    std::ifstream in(name.front() == '/' ? name : path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ProgramDir::dispatcher_runs() const { return platform::locked_elsewhere(path("tesmurak.lck")); }

bool ProgramDir::wait_for_dispatcher(bool running, std::chrono::milliseconds limit) const {
    return wait_until([&] { return dispatcher_runs() == running; }, limit);
}

std::string ProgramDir::stop_request() const {
    std::string made;
    if (exists("tesmurak.sem")) made += 't';
    if (exists("zeskavor.sem")) made += 'z';
    if (exists("EXITSCAN.SEM")) made += 'E';
    return made;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void spin(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

bool matches(const std::string& text, const std::string& pattern) {
    const std::size_t star = pattern.find('%');
    if (star == std::string::npos) return text == pattern;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace tray::testing
