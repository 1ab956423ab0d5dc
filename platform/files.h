// Files and directories with the original platform's semantics: names compare without case,
// wildcard search, replacing and non-replacing moves, refused deletes of locked files, the
// persistent archive attribute, file times.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

// A path this program made itself, spelled as it made it: a work file it created by an exclusive
// create, a scratch directory of its own. The overloads that take one use it as spelled, with no
// lookup without case, and a delete does not ask first whether another program holds the file
// locked: no other program holds this program's own files. Paths from settings and from the host
// go through the plain overloads, which resolve them.
struct OwnPath {
    explicit OwnPath(std::string_view p) : path(p) {}
    std::string path;
};

// Resolves a path without case: every component that does not exist under its exact spelling is
// looked up without case in its directory (first match in byte order). Components that match
// nothing keep the given spelling, so the result also names a file still to be created.
// Relative paths stay relative.
std::string resolve(std::string_view path);

// stat() of resolve(path): false (errno set) when there is nothing. A path that exists as spelled
// and is no symbolic link costs one lstat, which is its stat.
bool stat_resolved(std::string_view path, struct stat& status);

// resolve(path) together with that stat: `error` is its errno, 0 when it found something.
struct ResolvedPath {
    std::string path;
    int error = 0;
};
ResolvedPath resolve_and_stat(std::string_view path, struct stat& status);

bool exists(std::string_view path);             // anything of that name (resolved)
bool exists_as_spelled(std::string_view path);  // anything of exactly that name (not resolved)
bool is_directory(std::string_view path);       // a directory (symbolic links followed)
bool is_regular_file(std::string_view path);    // a regular file (symbolic links followed)
std::optional<std::uint64_t> file_size(std::string_view path);
std::optional<std::uint64_t> file_size(const OwnPath& path);
std::optional<std::int64_t> modification_time(std::string_view path);  // seconds since the epoch
Status set_modification_time(std::string_view path, std::int64_t seconds);

struct DirEntry {
    std::string name;          // as spelled on disk
    bool is_directory = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;    // seconds since the epoch
};

// Wildcard test of a directory search: '*' any run (also empty), '?' one character, compared
// without case; "*.*" and "*" match every name, also one without a dot.
bool wildcard_match(std::string_view pattern, std::string_view name);

// Entries of `directory` (resolved) whose names match `pattern`, "." and ".." left out, sorted in
// byte order of their names. Taken once: later changes to the directory do not show. A directory
// that cannot be opened or read is an error, never an empty listing. The layer's own attribute
// store is left out unless `all_names` asks for every name (a directory whose names all matter,
// such as the members an archive was unpacked into).
Result<std::vector<DirEntry>> list_directory(std::string_view directory, std::string_view pattern,
                                             bool all_names = false);

// The names list_directory would give, without looking at any entry: for a caller that opens
// each entry itself and learns from the open what it is. An entry gone meanwhile is still named.
Result<std::vector<std::string>> list_names(std::string_view directory, std::string_view pattern);

// The same where a directory that cannot be listed counts as an empty one (nothing in it to
// show or take); whoever relies on what a directory holds uses list_directory.
std::vector<DirEntry> find_files(std::string_view directory, std::string_view pattern);

// The three on a directory this program made itself, or one resolve() spelled already: listed
// as spelled, without the lookup.
Result<std::vector<DirEntry>> list_directory(const OwnPath& directory, std::string_view pattern,
                                             bool all_names = false);
Result<std::vector<std::string>> list_names(const OwnPath& directory, std::string_view pattern);
std::vector<DirEntry> find_files(const OwnPath& directory, std::string_view pattern);

// The names of one directory as one listing found them ("." and ".." left out), looked up
// without case. The holder keeps it up to date with its own changes (note_added, note_removed);
// what others change after the listing does not show.
class DirectoryNames {
public:
    DirectoryNames() = default;
    static DirectoryNames list(std::string_view directory);  // resolved

    // The spelling of `name` in the directory: the exact one when it is there, else the first in
    // byte order of those equal to it without case; nothing when there is none.
    std::optional<std::string> find(std::string_view name) const;
    void note_added(std::string_view name);
    void note_removed(std::string_view name);

private:
    // Every spelling, under its name in upper case; each list in byte order.
    std::map<std::string, std::vector<std::string>> spellings_;
};

// What one stat of a file showed when its bytes were read (device, inode, size, modification and
// status-change times to the nanosecond), for a reader that keeps what it made of those bytes
// while the file stays as it was. A file changed within the clock tick in which it was read may
// change again without any time moving on, so such a stamp proves nothing and the file is read
// again. What no stat shows: a rewrite in place that keeps the size, on a file system whose
// times are coarser than the clock's tick, or while the clock is set back; writers of this layer
// replace files by rename, which always shows.
class ReadStamp {
public:
    // The clock as the file's times are taken from it, read before the file is opened.
    static std::int64_t clock_now_ns();
    // The status of the file as read (fstat of its descriptor), with clock_now_ns() from before.
    void set(const struct stat& status, std::int64_t clock_before_ns);
    void clear() { valid_ = false; }
    // Whether a stat can show the file unchanged at all (set, and settled when it was set).
    bool valid() const { return valid_; }
    // Whether `status` (a stat of the path now) shows the very file as it was read.
    bool shows_unchanged(const struct stat& status) const;

private:
    struct Fields {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        bool operator==(const Fields&) const = default;
    };
    static Fields fields_of(const struct stat& status);
    Fields fields_;
    bool valid_ = false;  // set, and settled when it was set
};

// Names of one directory resolved as resolve() resolves them, for a directory that is read again
// and again and seldom changed: the directory is listed once, and again only after it changed
// (its modification time moved on) since that listing. A directory that does not exist under the
// given spelling is left to resolve() on every call.
class CachedDirectory {
public:
    explicit CachedDirectory(std::string directory) : directory_(std::move(directory)) {}

    const std::string& directory() const { return directory_; }
    // resolve(join_path(directory, name)) for a plain name.
    std::string path(std::string_view name);
    // Whether anything of that name, in any spelling, is in the directory now: from the listing
    // while it is current, else from a look at the name itself.
    bool contains(std::string_view name);

private:
    bool listing_current();

    std::string directory_;
    DirectoryNames names_;
    bool listed_ = false;
    std::int64_t listed_mtime_ns_ = 0;  // the directory's modification time the listing saw
    std::uint64_t listed_inode_ = 0;
};

// Deletes a file. Refused (EBUSY) while another open file description holds an exclusive flock
// on it, as the original platform refuses to delete a file that is open elsewhere.
Status remove_file(std::string_view path);
// The same on a path resolve() gave already: the lock test, no second lookup.
Status remove_resolved_file(std::string_view resolved_path);
// Unlinks one of this program's own files: no lock test, no lookup.
Status remove_file(const OwnPath& path);

// Creates a new file of this program's own, open for writing, with O_CLOEXEC; fails with EEXIST
// when anything, a symbolic link too, has the name already (never followed).
Result<UniqueFd> create_new_file(const OwnPath& path, unsigned mode);

// Closes the descriptor of a file this program created and wrote under `path`. With `status`,
// that receives the file's status from the descriptor once everything was written, just before
// the close. An error when the close fails, and (EEXIST) when the file has lost its name
// meanwhile: another file took the name (or it was removed), so that the path no longer names
// what was written.
Status close_own_file(UniqueFd& fd, const OwnPath& path, struct stat* status = nullptr);

// Moves, replacing an existing destination (rename). Across file systems: copy, fsync, rename
// into place, then unlink the source. Never removes the destination beforehand.
Status move_replace(std::string_view from, std::string_view to);

// Moves without replacing: fails with EEXIST when the destination exists.
Status move_noreplace(std::string_view from, std::string_view to);

// The same on the names exactly as given: nothing is looked up without case, so a destination
// that exists only in another spelling is the caller's to rule out (from a listing it keeps).
Status move_noreplace_exact(std::string_view from, std::string_view to);

// Exchanges two existing paths of one file system in one step (renameat2 RENAME_EXCHANGE): each
// name then stands for what the other did, directories too, and no moment shows neither or a
// mix. The names are used as given (OwnPath: nothing looked up). The parent directories are
// flushed afterwards, so that the exchange outlives a crash. Fails with EXDEV across file
// systems and with EINVAL where the file system cannot exchange; nothing then changed.
Status exchange_paths(const OwnPath& a, const OwnPath& b);

// The bytes of the open regular file `from` into the empty file `to`, as a copy of their own:
// shared extents copied on write (a reflink) where the file system gives them, else copied.
// Nothing written through either file reaches the other.
Status clone_or_copy(int from, int to);

// Copies a file's bytes and mode through a temporary file beside the destination, fsynced and
// renamed into place. With `overwrite` false an existing destination fails with EEXIST.
Status copy_file(std::string_view from, std::string_view to, bool overwrite);

// Writes `bytes` to `path` through a temporary file in the same directory, fsync and rename; an
// existing file keeps its mode, a new one gets `mode`.
Status write_file_atomic(std::string_view path, std::string_view bytes, unsigned mode = 0644);

std::optional<std::string> read_whole_file(std::string_view path);
// The file's bytes from byte `offset` to its end (none past it); nothing when it cannot be read.
std::optional<std::string> read_file_from(std::string_view path, std::uint64_t offset);

// An exclusive flock for a read-modify-write of a file that writers replace by rename (settings
// files, the attribute store): opens the file, created with `new_mode` when missing, waits for the
// lock and makes sure the path still names the locked file (a writer may have renamed a new one
// over it meanwhile). Write the new content with write_file_atomic while the lock is held.
class RewriteLock {
public:
    static Result<RewriteLock> acquire(std::string_view path, unsigned new_mode);

    RewriteLock(RewriteLock&&) noexcept;
    RewriteLock& operator=(RewriteLock&&) noexcept;
    RewriteLock(const RewriteLock&) = delete;
    RewriteLock& operator=(const RewriteLock&) = delete;
    ~RewriteLock();  // releases the lock

    const std::string& path() const { return path_; }  // resolved
    bool created() const { return created_; }          // the file did not exist before
    std::optional<std::string> read_content() const;   // the locked file's bytes
    // Removes the file when this call created it and it is still empty (a write that failed).
    void discard_if_created();

private:
    RewriteLock(int fd, std::string path, bool created)
        : fd_(fd), path_(std::move(path)), created_(created) {}
    int fd_ = -1;
    std::string path_;
    bool created_ = false;
};

Status make_directory(std::string_view path, unsigned mode = 0755);
Status make_directory(const OwnPath& path, unsigned mode);  // as spelled
Status remove_directory(std::string_view path);  // only an empty directory

// "Normal" attributes: the file becomes writable for its owner.
Status set_normal_attributes(std::string_view path);
Status set_normal_attributes(const OwnPath& path);

// The archive attribute, kept in the layer's attribute store beside the file so that it lasts
// across runs. As on the original platform, a file written after the attribute was cleared
// counts as having it set again.
bool archive_attribute(std::string_view path);
Status set_archive_attribute(std::string_view path, bool on);

// Directory of the running program (from /proc/self/exe), without a trailing '/'.
std::string executable_directory();

#ifdef VARNHOLT_TEST_SEAMS
// Test hook of the order-of-growth tests: what the layer's directory listings (find_files and the
// case-blind lookups) have read since the process started, by directory as it was listed. With
// the environment variable VARNHOLT_TEST_LISTING_FILE naming a file, the process writes there at
// its exit one line per directory: "<listings> <entries> <directory>" ("." and ".." counted, as
// readdir gives them). A build without VARNHOLT_TEST_SEAMS has neither.
namespace testing {
struct ListingCount {
    std::uint64_t listings = 0;
    std::uint64_t entries = 0;
};
std::vector<std::pair<std::string, ListingCount>> directory_listings();
}  // namespace testing
#endif

// Joins with one '/' between (none added when `dir` is empty or ends in '/').
std::string join_path(std::string_view dir, std::string_view name);

// The part after the last '/' (the whole text when there is none).
std::string_view file_name_part(std::string_view path);

}  // namespace platform
