#include "engine/queue/lock_release.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/base/report_log.h"
#include "engine/queue/queue_pass.h"
#include "platform/files.h"
#include "platform/result.h"

namespace engine {

namespace {

constexpr std::string_view kNoteExtension = "VHE";

std::string with_extension(std::string_view claimed_path, std::string_view extension) {
    return std::string(claimed_path.substr(0, claimed_path.size() < 3 ? 0 : claimed_path.size() - 3))
        .append(extension);
}

// Whether two names are one file.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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
    return with_extension(claimed_path, kNoteExtension);
}

LockRelease::LockRelease(const RunContext& run, std::string_view claimed)
    : lock_(platform::resolve(message_lock_name(claimed))) {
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
    // Refused while another program holds the lock; then it stays, as it would without the note.
    (void)platform::remove_file(lock_);
    if (!note_.empty()) (void)::unlink(note_.c_str());
    note_.clear();
}

void finish_lock_releases(const RunContext& run, std::string_view directory) {
    const std::string pattern = "*." + std::string(kNoteExtension);
    for (const platform::DirEntry& found : platform::find_files(directory, pattern)) {
        if (found.is_directory) continue;
        const std::string note = platform::join_path(directory, found.name);
        const std::string claimed = with_extension(note, "MS_");
        // Still claimed: the run stopped before the message ended, and the lock stays with it.
        if (!platform::exists(claimed)) {
            const std::string lock = platform::resolve(message_lock_name(claimed));
            if (same_file(note, lock) && platform::remove_file(lock))
                log_message(run, "Removed %s, which an earlier run left unfinished.\n", lock);
        }
        (void)::unlink(note.c_str());
    }
}

}  // namespace engine
