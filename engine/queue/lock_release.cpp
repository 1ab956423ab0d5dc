#include "engine/queue/lock_release.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>

#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/queue/queue_pass.h"
#include "platform/files.h"
#include "platform/result.h"

namespace engine {

namespace {

constexpr std::string_view kNoteExtension = "VHE";

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#ifdef VARNHOLT_TEST_SEAMS
// Test hook of the kill tests: with VARNHOLT_TEST_KILL_BEFORE_LOCK_RELEASE set, the engine is
// killed once the claimed file has left and before its lock file goes.
void killed_before_lock_release_in_tests() {
    if (std::getenv("VARNHOLT_TEST_KILL_BEFORE_LOCK_RELEASE")) (void)std::raise(SIGKILL);
}
#else
void killed_before_lock_release_in_tests() {}
#endif

// The lock file `lock` of a message that is no longer claimed, deleted when `note` is still a
// second name of it. A claim of the same name that came meanwhile and took the lock file over
// gets it back under its name.
void finish_release(const RunContext& run, const std::string& note, const struct stat& noted,
                    const std::string& lock, const std::string& claimed) {
    struct stat held {};
    if (::lstat(lock.c_str(), &held) != 0 || !same_file(held, noted)) return;
    if (!platform::remove_file(lock)) return;  // refused: another program holds it
    if (platform::exists(claimed)) {
        if (::link(note.c_str(), lock.c_str()) != 0)
            log_message(run, "Unable to give back the lock file %s: %s\n", lock,
                        platform::Error::from_errno(lock).text);
        return;
    }
    log_message(run, "Removed %s, which an earlier run left unfinished.\n", lock);
}

// Links `note` to `lock`; a note an earlier run could not remove is replaced. ENOENT when there
// is no lock file.
int link_note(const std::string& lock, const std::string& note) {
    if (::link(lock.c_str(), note.c_str()) == 0) return 0;
    if (errno != EEXIST) return errno;
    (void)::unlink(note.c_str());
    return ::link(lock.c_str(), note.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string lock_release_note(std::string_view claimed_path) {
    return with_queue_extension(claimed_path, kNoteExtension);
}

LockRelease::LockRelease(const RunContext& run, std::string_view claimed, ScanMode mode)
    : lock_(platform::resolve(message_lock_name(claimed))) {
    if (mode != ScanMode::Queue) return;
    std::string note = lock_release_note(claimed);
    const int error = link_note(lock_, note);
    if (error == 0) {
        note_ = std::move(note);
    } else if (error != ENOENT) {
        log_message(run, "Unable to note the release of %s: %s\n", lock_,
                    platform::Error::from_errno(note, error).text);
    }
}

LockRelease::~LockRelease() {
    if (!note_.empty()) (void)::unlink(note_.c_str());
}

void LockRelease::release() {
    killed_before_lock_release_in_tests();
    // Refused while another program holds the lock; then it stays, as it would without the note.
    // The name was resolved when the release began.
    (void)platform::remove_resolved_file(lock_);
    if (!note_.empty()) (void)::unlink(note_.c_str());
    note_.clear();
}

void finish_lock_releases(const RunContext& run, std::string_view directory) {
    const std::string pattern = "*." + std::string(kNoteExtension);
    for (const platform::DirEntry& found : platform::find_files(directory, pattern)) {
        if (found.is_directory) continue;
        const std::string note = platform::join_path(directory, found.name);
        struct stat noted {};
        if (::lstat(note.c_str(), &noted) != 0 || !S_ISREG(noted.st_mode)) continue;
        const std::string claimed = with_queue_extension(note, "MS_");
        const std::string lock = platform::resolve(message_lock_name(claimed));
        // No longer claimed: the message ended and its lock file did not go. (While the message
        // is still claimed, the run stopped before its end, and the lock stays with it.)
        if (noted.st_nlink > 1 && !platform::exists(claimed)) {
            finish_release(run, note, noted, lock, claimed);
            if (::lstat(note.c_str(), &noted) != 0) continue;
        }
        // A second name of the lock file, or the one name left once the lock file went.
        struct stat held {};
        const bool second_name = ::lstat(lock.c_str(), &held) == 0 && same_file(held, noted);
        if (second_name || noted.st_nlink == 1) (void)::unlink(note.c_str());
    }
}

}  // namespace engine
