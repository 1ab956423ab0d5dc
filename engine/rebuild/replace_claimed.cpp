#include "engine/rebuild/replace_claimed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#ifdef VARNHOLT_TEST_SEAMS
#include <csignal>
#include <cstdlib>
#endif

#include "engine/base/claim_record.h"
#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "platform/names.h"
#include "platform/textstream.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

using platform::Error;
using platform::Status;

constexpr std::string_view kReplacementExtension = "OUT";
// Characters of the claimed file's name that the replacement name gives to "OUT".
constexpr std::size_t kExtensionLength = 3;

// The replacement's bytes and what it keeps of the claimed file, on disk before the rename.
Status finish_replacement(const std::string& replacement, const struct stat& claimed,
                          ScanMode mode) {
    platform::UniqueFd fd(
        ::open(platform::resolve(replacement).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return Error::from_errno(replacement);
    if (::fchmod(fd.get(), claimed.st_mode & 07777) != 0) return Error::from_errno(replacement);
    // Set before the rename, so that no stop leaves the new message with a time of its own.
    if (mode == ScanMode::Queue) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, claimed.st_mtim};
        if (::futimens(fd.get(), times) != 0) return Error::from_errno(replacement);
    }
    if (::fsync(fd.get()) != 0) return Error::from_errno(replacement);
    return {};
}

#ifdef VARNHOLT_TEST_SEAMS
// Test hook of the kill tests: with VARNHOLT_TEST_KILL_BEFORE_REPLACE set, the engine is killed
// once the replacement is whole on disk and before its rename.
void killed_before_rename_in_tests() {
    if (std::getenv("VARNHOLT_TEST_KILL_BEFORE_REPLACE")) (void)std::raise(SIGKILL);
}
#else
void killed_before_rename_in_tests() {}
#endif

}  // namespace

std::string replacement_file_name(std::string_view claimed_path) {
    std::string name = display_name(claimed_path);
    name.resize(name.size() > kExtensionLength ? name.size() - kExtensionLength : 0);
    return directory_of(claimed_path) + name + std::string(kReplacementExtension);
}

platform::Result<std::string> create_replacement_file(std::string_view claimed_path) {
    std::string replacement = replacement_file_name(claimed_path);
    (void)::unlink(platform::resolve(replacement).c_str());
    auto stream =
        platform::TextStream::open(replacement, platform::TextStream::Mode::CreateNew, true);
    if (!stream) return stream.error();
    if (!stream->close()) return Error::from_errno(replacement);
    return replacement;
}

Status replace_claimed_file(const std::string& replacement, const std::string& claimed_path,
                            ScanMode mode) {
    const auto given_up = [&](Status failed) {
        (void)::unlink(platform::resolve(replacement).c_str());
        return failed;
    };
    struct stat claimed {};
    if (!platform::stat_resolved(claimed_path, claimed))
        return given_up(Error::from_errno(claimed_path));
    if (!S_ISREG(claimed.st_mode)) return given_up(Error::from_errno(claimed_path, EINVAL));
    if (Status finished = finish_replacement(replacement, claimed, mode); !finished)
        return given_up(finished);
    // The claim record knows the new message before it takes the claimed file's place.
    struct stat replacing {};
    if (!platform::stat_resolved(replacement, replacing))
        return given_up(Error::from_errno(replacement));
    if (Status recorded = record_replacement(claimed_path, replacing); !recorded)
        return given_up(recorded);
    killed_before_rename_in_tests();
    if (Status moved = platform::move_replace(replacement, claimed_path); !moved)
        return given_up(moved);
    // The rename into place is only durable once the directory is on disk too.
    (void)sync_directory_of(claimed_path);
    return {};
}

void sweep_replacement_files(const RunContext& run, std::string_view directory,
                             const std::vector<platform::DirEntry>& claimed) {
    // One listing of the directory whatever the number of claimed files.
    std::unordered_set<std::string> ours;
    for (const platform::DirEntry& entry : claimed)
        if (!entry.is_directory)
            ours.insert(platform::to_lower(windows_file_name_part(
                replacement_file_name(platform::join_path(directory, entry.name)))));
    if (ours.empty()) return;
    const std::string pattern = "*." + std::string(kReplacementExtension);
    for (const platform::DirEntry& found : platform::find_files(directory, pattern)) {
        // A directory in its place is nobody's to remove here.
        if (found.is_directory || !ours.count(platform::to_lower(found.name))) continue;
        const std::string replacement = platform::join_path(directory, found.name);
        if (::unlink(replacement.c_str()) == 0)
            log_message(run, "Removed %s, which an earlier run left unfinished.\n", replacement);
    }
}

}  // namespace engine
