#include "console/startup.h"

#include <QCoreApplication>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "console/setup.h"
#include "console/texts.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/unique_fd.h"

namespace console {

namespace {

constexpr std::string_view kLockFile = "/quadrel.lck";
constexpr std::string_view kReloadSemaphore = "/Applynow.sem";
constexpr std::string_view kHostSettingsName = "quillet.ini";
constexpr std::string_view kBackupExtension = "bak";
// Mode of the reload semaphore the host consumes.
constexpr unsigned kSemaphoreMode = 0644;

bool host_settings_exist(std::string_view dir) {
    return platform::is_regular_file(std::string(dir) + std::string(kHostSettingsFile));
}

// The directory part of an absolute path; "" for a file in the root.
std::string directory_part(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

void report_failure(const platform::Status& cause) {
    if (!cause)
        std::fprintf(stderr, "Quadrel.exe: set-up failed: %s\n", cause.error().text.c_str());
}

// Why a file that exists cannot be read, or nothing when it is missing or can be read.
std::optional<platform::Error> unreadable_file(const std::string& path) {
    if (!platform::exists(path)) return std::nullopt;
    const std::string real = platform::resolve(path);
    if (!platform::is_regular_file(real)) return platform::Error{EISDIR, real + " is not a file"};
    const platform::UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return platform::Error::from_errno("cannot read " + real);
    return std::nullopt;
}

// The message for a settings file that exists and cannot be read, or nothing.
std::optional<std::string> unreadable_settings(const std::string& path) {
    const std::optional<platform::Error> why = unreadable_file(path);
    if (!why) return std::nullopt;
    return std::string(texts::kSettingsUnreadable) + why->text +
           std::string(texts::kSettingsUnreadableEnd);
}

// The modes that read the settings file, and so must not run on one that cannot be read.
bool reads_settings(StartMode mode) {
    return mode != StartMode::End && mode != StartMode::SplashOnly;
}

}  // namespace

bool Startup::checkifalreadyrunning() {
    ini_.ResolveAppDirectory();
    auto lock = platform::LockFile::acquire(ini_.consoledir + std::string(kLockFile));
    if (!lock) {
        boxes_.warning(texts::kConsoleTitle, texts::kAlreadyRunning);
        return false;
    }
    lock_.emplace(std::move(lock.value()));
    return true;
}

std::string Startup::stored_hostdir() {
    return ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "Apppath", "General");
}

StartFacts Startup::facts(std::string_view command_line) {
    StartFacts f;
    f.settings_file_exists =
        platform::is_regular_file(ini_.consoledir + std::string(kSettingsFile));
    if (f.settings_file_exists) {
        // An empty Apppath names no host: its test would look for the file in the root.
        const std::string stored = stored_hostdir();
        f.stored_host_settings_exist = !stored.empty() && host_settings_exist(stored);
    }
    if (has_apppath(command_line)) {
        const std::string given = apppath_argument(command_line);
        f.given_host_settings_exist = !given.empty() && host_settings_exist(absolute_path(given));
    }
    return f;
}

Startup::Outcome Startup::Form_Load(std::string_view command_line) {
    if (!checkifalreadyrunning()) return Outcome::Failed;
    ini_.ResolveAppDirectory();
    const StartFacts found = facts(command_line);
    const StartMode mode = choose_mode(command_line, found);
    if (reads_settings(mode))
        if (const auto message = unreadable_settings(ini_.consoledir + std::string(kSettingsFile))) {
            // Read as empty, it would send the console into the set-up over the old settings.
            std::fprintf(stderr, "Quadrel.exe: %s\n", message->c_str());
            if (mode != StartMode::ProgramSetup)  // that one never shows a window
                boxes_.error(texts::kConsoleTitle, *message);
            return Outcome::Failed;
        }
    switch (mode) {
        case StartMode::End: return Outcome::Ended;
        case StartMode::Normal: return normal_start();
        case StartMode::SplashOnly: show_splash(); return Outcome::Ended;
        case StartMode::ProgramSetup: return program_setup(command_line, found);
        case StartMode::SilentRepeat: return silent_repeat();
        case StartMode::InteractiveSetup: return interactive_setup();
        case StartMode::NoHostFile: return no_host_file(command_line);
    }
    return Outcome::Ended;
}

Startup::Outcome Startup::normal_start() {
    if (ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "DisplaySplash", "General") == "1")
        show_splash();
    // exit(), not quit(): quit() would close the windows, and the menu's Exit asks nothing.
    mainmenu_ = make_main_window(ini_, boxes_, launcher_,
                                 [](int code) { QCoreApplication::exit(code); });
    if (!mainmenu_->MDIForm_Load()) return Outcome::Failed;
    mainmenu_->show();
    return Outcome::RunMainWindow;
}

Startup::Outcome Startup::program_setup(std::string_view command_line, const StartFacts& found) {
    // Made absolute first, so that a relative or slash-ended argument never lands in Apppath.
    // A stored host directory without its settings file is stale and gives way to this one.
    ini_.hostdir = absolute_path(apppath_argument(command_line));
    const auto done = createvarnholt(
        ini_, found.stored_host_settings_exist ? HostBinding::Keep : HostBinding::Repoint);
    if (!done) {
        report_failure(done.error());
        return Outcome::Failed;
    }
    return setup_done(done.value(), false);
}

Startup::Outcome Startup::no_host_file(std::string_view command_line) {
    const std::string dir = absolute_path(apppath_argument(command_line));
    std::fprintf(stderr,
                 "Quadrel.exe: %s holds no QUILLET.INI; apppath= must name the host mail "
                 "server's directory (the one with its settings file). Nothing was set up.\n",
                 dir.c_str());
    return Outcome::Failed;
}

Startup::Outcome Startup::silent_repeat() {
    show_splash();
    ini_.hostdir = stored_hostdir();
    const auto done = createvarnholt(ini_, HostBinding::Keep);
    if (!done) return setup_failed(texts::kSetupFailed, done.error());
    return setup_done(done.value(), true);
}

Startup::Outcome Startup::setup_done(const SetupOutcome& outcome, bool with_windows) {
    if (const auto& why = outcome.host_file_unchanged) {
        const std::string message = host_file_unchanged_message(outcome.host_file, *why);
        std::fprintf(stderr, "Quadrel.exe: %s\n", message.c_str());
        if (with_windows) boxes_.warning(texts::kSetupTitle, message);
    }
    if (!outcome.directories_not_made.empty()) {
        const std::string message = directories_not_made_message(outcome.directories_not_made);
        std::fprintf(stderr, "Quadrel.exe: %s\n", message.c_str());
        if (with_windows) boxes_.warning(texts::kSetupTitle, message);
    }
    return Outcome::Ended;
}

Startup::Outcome Startup::interactive_setup() {
    show_splash();
    ini_.hostdir = dialogs_.open_file({std::string(texts::kSelectHostTitle),
                                       std::string(texts::kSelectHostFileName),
                                       std::string(texts::kSelectHostFilter)});
    ini_.ShortenHostPath();
    // The host directory is the chosen file's own, so only the host's settings file will do.
    const std::string chosen = ini_.hostdir;
    if (chosen.empty() || !platform::is_regular_file(chosen) ||
        !platform::iequals(platform::file_name_part(chosen), kHostSettingsName))
        return setup_failed(texts::kSetupNoHostFile);

    ini_.hostdir = directory_part(chosen);
    // The backup and the reload signal belong to a change of the host's file. A host file or
    // directory that cannot be written stays as it is: the set-up still completes the console's
    // own files and then says so.
    if (host_settings_writable(chosen)) {
        const std::string backup = chosen.substr(0, chosen.size() - kBackupExtension.size()) +
                                   std::string(kBackupExtension);
        if (platform::Status s = platform::copy_file(chosen, backup, true); !s)
            return setup_failed(texts::kSetupFailed, s);
        if (platform::Status s = platform::write_file_atomic(
                ini_.hostdir + std::string(kReloadSemaphore), "", kSemaphoreMode);
            !s)
            return setup_failed(texts::kSetupFailed, s);
    }

    const auto done = createvarnholt(ini_, HostBinding::Repoint);
    if (!done) return setup_failed(texts::kSetupFailed, done.error());
    return setup_done(done.value(), true);
}

Startup::Outcome Startup::setup_failed(std::string_view text, const platform::Status& cause) {
    report_failure(cause);
    boxes_.error(texts::kSetupTitle, text);
    return Outcome::Failed;
}

}  // namespace console
