// Files and directories with the original platform's semantics on POSIX calls.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#ifdef VARNHOLT_TEST_SEAMS
#include <map>
#include <mutex>
#endif

#include "platform/names.h"
#include "platform/read_to_end.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace platform {

namespace {

// Bytes moved per read/write call of a copy.
constexpr std::size_t kCopyChunk = 256 * 1024;
// First room for a file whose size is not known.
constexpr std::size_t kSmallRead = 4096;
// Name of the attribute store kept in each directory that holds a file with a cleared attribute.
constexpr std::string_view kAttributeStore = ".vhattr";
// Attempts to lock a rewrite target before giving up (each retry means a writer replaced it).
constexpr int kRewriteLockAttempts = 100;

std::string str(std::string_view s) { return std::string(s); }

Error errno_error(const std::string& what, std::string_view path, int code = errno) {
    return Error::from_errno(what + " " + str(path), code);
}

// The directory part of a path ("." when it has none).
std::string directory_part(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return str(path.substr(0, slash));
}

std::optional<std::string> read_all(int fd) {
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0 && st.st_size > 0;
    return read_to_end(fd, sized ? static_cast<std::uint64_t>(st.st_size) : 0);
}

bool copy_descriptor(int from, int to) {
    const auto chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
    for (;;) {
        ssize_t n = ::read(from, chunk.get(), kCopyChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!write_all(to, {chunk.get(), static_cast<std::size_t>(n)})) return false;
    }
}

void sync_directory(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// A temporary file beside `target` ("." + name + random suffix), mode 0600, open for writing.
// Unlinked on destruction unless committed.
class TempFile {
public:
    static Result<TempFile> create(const std::string& target) {
        std::string dir = directory_part(target);
        std::string name = str(file_name_part(target));
        std::string pattern = join_path(dir, "." + name + ".tmp-XXXXXX");
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return errno_error("cannot create a temporary file for", target);
        return TempFile(fd, std::move(pattern));
    }
    TempFile(TempFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // fsync and close; the file stays until committed or destroyed.
    Status finish() {
        if (::fsync(fd_) != 0) return errno_error("cannot sync", path_);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return errno_error("cannot close", path_);
        return {};
    }
    // The file now lives under another name (renamed or linked into place).
    void committed() { path_.clear(); }

private:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

// Copies the open source (bytes, mode, modification time) into a finished temporary file beside
// `target`.
Result<TempFile> copy_to_temp(int source, const struct stat& st, const std::string& target) {
    auto temp = TempFile::create(target);
    if (!temp) return temp.error();
    if (!copy_descriptor(source, temp->fd())) return errno_error("cannot copy into", target);
    if (::fchmod(temp->fd(), st.st_mode & 07777) != 0) return errno_error("cannot set mode of", target);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(temp->fd(), times);
    if (Status s = temp->finish(); !s) return s.error();
    return std::move(temp).value();
}

// Puts a finished temporary file in place: replacing with rename, else with link, which fails
// when the target exists.
Status install_temp(TempFile& temp, const std::string& target, bool replace) {
    if (replace) {
        if (::rename(temp.path().c_str(), target.c_str()) != 0)
            return errno_error("cannot rename into", target);
    } else {
        if (::link(temp.path().c_str(), target.c_str()) != 0)
            return errno_error("cannot create", target);
        ::unlink(temp.path().c_str());
    }
    temp.committed();
    sync_directory(directory_part(target));
    return {};
}

// A move across file systems: copy into place beside the destination, then unlink the source.
Status move_by_copy(const std::string& from, const std::string& to, bool replace) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return errno_error("cannot open", from);
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return errno_error("cannot stat", from);
    if (!S_ISREG(st.st_mode)) return errno_error("cannot move across file systems", from, EXDEV);
    auto temp = copy_to_temp(source.get(), st, to);
    if (!temp) return temp.error();
    if (Status s = install_temp(temp.value(), to, replace); !s) return s;
    if (::unlink(from.c_str()) != 0) return errno_error("copied, but cannot remove", from);
    return {};
}

// True while another open file description holds a flock on the file that excludes ours.
bool held_elsewhere(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return false;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The file a write through `path` should replace: a symbolic link's target, else the path.
std::string rewrite_target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string out(real);
            std::free(real);
            return out;
        }
    }
    return path;
}

#ifdef VARNHOLT_TEST_SEAMS
// What the listings read, for testing::directory_listings and the exit report of the hook.
struct ListingRecord {
    std::mutex lock;
    std::map<std::string, testing::ListingCount> counts;
};

ListingRecord& listing_record() {
    static ListingRecord* record = new ListingRecord;  // kept to the end: written at exit
    return *record;
}

void write_listing_file() {
    const char* file = std::getenv("VARNHOLT_TEST_LISTING_FILE");
    if (!file) return;
    std::string text;
    for (const auto& [dir, count] : testing::directory_listings())
        text += std::to_string(count.listings) + ' ' + std::to_string(count.entries) + ' ' + dir + '\n';
    UniqueFd fd(::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() >= 0) (void)write_all(fd.get(), text);
}

void count_listing(const std::string& dir, bool opened) {
    ListingRecord& record = listing_record();
    static const bool reported_at_exit = std::atexit(write_listing_file) == 0;
    (void)reported_at_exit;
    std::lock_guard<std::mutex> held(record.lock);
    testing::ListingCount& count = record.counts[dir];
    if (opened) ++count.listings;
    else ++count.entries;
}
#else
void count_listing(const std::string&, bool) {}
#endif

// One reading of a directory's entries, "." and ".." included; closed on destruction.
class DirectoryReader {
public:
    explicit DirectoryReader(const std::string& dir)
        : dir_(dir.empty() ? "." : dir), d_(::opendir(dir_.c_str())) {
        if (d_) count_listing(dir_, true);
    }
    ~DirectoryReader() {
        if (d_) ::closedir(d_);
    }
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    bool is_open() const { return d_ != nullptr; }
    int fd() const { return ::dirfd(d_); }
    // The next entry, or nullptr at the end or when the read failed (error() then says so).
    const struct dirent* next() {
        errno = 0;
        const struct dirent* e = d_ ? ::readdir(d_) : nullptr;
        if (e) count_listing(dir_, false);
        else if (d_ && errno != 0) read_error_ = errno;
        return e;
    }
    int read_error() const { return read_error_; }

private:
    std::string dir_;
    DIR* d_;
    int read_error_ = 0;
};

// The on-disk name in `dir` that equals `name` without case, the first in byte order.
std::optional<std::string> find_without_case(const std::string& dir, std::string_view name) {
    DirectoryReader d(dir);
    std::optional<std::string> best;
    while (const struct dirent* e = d.next()) {
        std::string_view entry(e->d_name);
        if (iequals(entry, name) && (!best || entry < *best)) best = str(entry);
    }
    return best;
}

// Glob match with '*' and '?' (any character without case), backtracking to the last star.
bool glob_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || fold_upper(pattern[p]) == fold_upper(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

#ifdef VARNHOLT_TEST_SEAMS
std::vector<std::pair<std::string, testing::ListingCount>> testing::directory_listings() {
    ListingRecord& record = listing_record();
    std::lock_guard<std::mutex> held(record.lock);
    return {record.counts.begin(), record.counts.end()};
}
#endif

// ---- names and paths ----

namespace {

// resolve() of a path that does not exist as spelled: each component looked up in turn.
std::string resolve_component_wise(std::string_view path) {
    struct stat st {};
    std::string out = path.front() == '/' ? "/" : "";
    bool missing = false;  // a component matched nothing: keep the rest as given
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        std::string base = out;
        std::string candidate = join_path(out, part);
        if (!missing && part != "." && part != ".." &&
            ::lstat(candidate.c_str(), &st) != 0) {
            if (auto match = find_without_case(base, part)) {
                candidate = join_path(base, *match);
            } else {
                missing = true;
            }
        }
        out = std::move(candidate);
    }
    if (path.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    return out;
}

// resolve(path), and in `st` its status as stat (`follow`) or lstat gives it; `found` false
// (errno set) when there is none. A path that exists as spelled is its own resolution, and its
// lstat is its stat unless it is a symbolic link: one call answers where a resolve() and a stat
// would take two.
struct Resolved {
    std::string path;
    bool found = false;
};

Resolved resolve_with_status(std::string_view path, struct stat& st, bool follow) {
    Resolved out{std::string(path)};
    if (path.empty()) {
        out.found = ::lstat("", &st) == 0;
        return out;
    }
    if (::lstat(out.path.c_str(), &st) == 0) {
        out.found = !(follow && S_ISLNK(st.st_mode)) || ::stat(out.path.c_str(), &st) == 0;
        return out;
    }
    out.path = resolve_component_wise(path);
    out.found = (follow ? ::stat(out.path.c_str(), &st) : ::lstat(out.path.c_str(), &st)) == 0;
    return out;
}

}  // namespace

std::string resolve(std::string_view path) {
    if (path.empty()) return {};
    std::string exact(path);
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    return resolve_component_wise(path);
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string_view file_name_part(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string executable_directory() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return ".";
    buf.resize(static_cast<std::size_t>(n));
    return directory_part(buf);
}

// ---- queries ----

bool stat_resolved(std::string_view path, struct stat& status) {
    return resolve_with_status(path, status, true).found;
}

ResolvedPath resolve_and_stat(std::string_view path, struct stat& status) {
    Resolved resolved = resolve_with_status(path, status, true);
    return {std::move(resolved.path), resolved.found ? 0 : errno};
}

bool exists(std::string_view path) {
    struct stat st {};
    return resolve_with_status(path, st, false).found;
}

bool exists_as_spelled(std::string_view path) {
    struct stat st {};
    return ::lstat(str(path).c_str(), &st) == 0;
}

bool is_directory(std::string_view path) {
    struct stat st {};
    return stat_resolved(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(std::string_view path) {
    struct stat st {};
    return stat_resolved(path, st) && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> file_size(std::string_view path) {
    struct stat st {};
    if (!stat_resolved(path, st)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> file_size(const OwnPath& path) {
    struct stat st {};
    if (::stat(path.path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::int64_t> modification_time(std::string_view path) {
    struct stat st {};
    if (!stat_resolved(path, st)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtime);
}

Status set_modification_time(std::string_view path, std::int64_t seconds) {
    std::string p = resolve(path);
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return errno_error("cannot set time of", p);
    return {};
}

// ---- directory search ----

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (glob_match(pattern, name)) return true;
    // As on the original platform, a trailing ".*" also matches a name without an extension, so
    // "*.*" matches every name.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return glob_match(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

namespace {

// Hands every name of `directory` (resolved) that matches `pattern` to `take` with the directory's
// descriptor, "." and ".." left out, and the attribute store unless `all_names`. An error when
// the directory cannot be opened or read.
template <class Take>
Status read_matching(const OwnPath& directory, std::string_view pattern, bool all_names,
                     Take take) {
    const std::string& dir = directory.path;
    DirectoryReader d(dir);
    if (!d.is_open()) return Error::from_errno("cannot list " + dir);
    const int dfd = d.fd();
    while (const struct dirent* e = d.next()) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (name == kAttributeStore && !all_names) continue;
        if (!wildcard_match(pattern, name)) continue;
        take(dfd, e->d_name);
    }
    if (d.read_error() != 0) return Error::from_errno("cannot list " + dir, d.read_error());
    return {};
}

}  // namespace

// The directory as resolve() spells it ("." for the empty name).
OwnPath resolved_directory(std::string_view directory) {
    return OwnPath(resolve(directory.empty() ? "." : directory));
}

Result<std::vector<DirEntry>> list_directory(std::string_view directory, std::string_view pattern,
                                             bool all_names) {
    return list_directory(resolved_directory(directory), pattern, all_names);
}

Result<std::vector<DirEntry>> list_directory(const OwnPath& directory, std::string_view pattern,
                                             bool all_names) {
    std::vector<DirEntry> out;
    Status read = read_matching(directory, pattern, all_names, [&](int dfd, const char* name) {
        struct stat st {};
        if (::fstatat(dfd, name, &st, 0) != 0 && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;  // gone meanwhile
        out.push_back(DirEntry{name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                               static_cast<std::int64_t>(st.st_mtime)});
    });
    if (!read) return read.error();
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

Result<std::vector<std::string>> list_names(std::string_view directory, std::string_view pattern) {
    return list_names(resolved_directory(directory), pattern);
}

Result<std::vector<std::string>> list_names(const OwnPath& directory, std::string_view pattern) {
    std::vector<std::string> out;
    Status read = read_matching(directory, pattern, false,
                                [&](int, const char* name) { out.emplace_back(name); });
    if (!read) return read.error();
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<DirEntry> find_files(std::string_view directory, std::string_view pattern) {
    return find_files(resolved_directory(directory), pattern);
}

std::vector<DirEntry> find_files(const OwnPath& directory, std::string_view pattern) {
    auto listed = list_directory(directory, pattern);
    return listed ? std::move(listed).value() : std::vector<DirEntry>{};
}

// ---- names of one directory ----

DirectoryNames DirectoryNames::list(std::string_view directory) {
    DirectoryNames out;
    DirectoryReader d(resolve(directory.empty() ? "." : directory));
    while (const struct dirent* e = d.next()) {
        std::string_view name(e->d_name);
        if (name != "." && name != "..") out.note_added(name);
    }
    return out;
}

std::optional<std::string> DirectoryNames::find(std::string_view name) const {
    auto bucket = spellings_.find(to_upper(name));
    if (bucket == spellings_.end()) return std::nullopt;
    const std::vector<std::string>& names = bucket->second;
    if (std::binary_search(names.begin(), names.end(), name)) return str(name);
    return names.front();
}

void DirectoryNames::note_added(std::string_view name) {
    std::vector<std::string>& names = spellings_[to_upper(name)];
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name) names.insert(at, str(name));
}

void DirectoryNames::note_removed(std::string_view name) {
    auto bucket = spellings_.find(to_upper(name));
    if (bucket == spellings_.end()) return;
    std::vector<std::string>& names = bucket->second;
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at != names.end() && *at == name) names.erase(at);
    if (names.empty()) spellings_.erase(bucket);
}

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::int64_t ReadStamp::clock_now_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now);
}

ReadStamp::Fields ReadStamp::fields_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

void ReadStamp::set(const struct stat& status, std::int64_t clock_before_ns) {
    fields_ = fields_of(status);
    valid_ = fields_.modified_ns < clock_before_ns && fields_.changed_ns < clock_before_ns;
}

bool ReadStamp::shows_unchanged(const struct stat& status) const {
    return valid_ && fields_of(status) == fields_;
}

std::string CachedDirectory::path(std::string_view name) {
    if (listing_current()) {
        if (auto found = names_.find(name)) return join_path(directory_, *found);
        return join_path(directory_, name);
    }
    return resolve(join_path(directory_, name));
}

bool CachedDirectory::contains(std::string_view name) {
    if (listing_current()) return names_.find(name).has_value();
    return exists(join_path(directory_, name));
}

bool CachedDirectory::listing_current() {
    // Read before the directory's time: a change after the listing gets a time at least this.
    const std::int64_t now = ReadStamp::clock_now_ns();
    struct stat st {};
    if (::stat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        listed_ = false;
        return false;
    }
    const std::int64_t mtime = nanoseconds(st.st_mtim);
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    if (listed_ && mtime == listed_mtime_ns_ && inode == listed_inode_) return true;
    names_ = DirectoryNames::list(directory_);
    // A directory changed in the clock's current tick may change again without its time moving
    // on: such a listing serves this call only, and the next one lists again.
    listed_ = mtime < now;
    listed_mtime_ns_ = mtime;
    listed_inode_ = inode;
    return true;
}

// ---- deletes, moves, copies, writes ----

Status remove_file(std::string_view path) { return remove_resolved_file(resolve(path)); }

Status remove_resolved_file(std::string_view resolved_path) {
    const std::string p(resolved_path);
    if (held_elsewhere(p)) return errno_error("cannot delete (in use)", p, EBUSY);
    if (::unlink(p.c_str()) != 0) return errno_error("cannot delete", p);
    return {};
}

Status remove_file(const OwnPath& path) {
    if (::unlink(path.path.c_str()) != 0) return errno_error("cannot delete", path.path);
    return {};
}

Result<UniqueFd> create_new_file(const OwnPath& path, unsigned mode) {
    UniqueFd fd(::open(path.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode));
    if (!fd.valid()) return Error::from_errno(path.path);
    return fd;
}

Status close_own_file(UniqueFd& fd, const OwnPath& path, struct stat* status) {
    struct stat st {};
    int error = 0;
    if (::fstat(fd.get(), &st) != 0) error = errno;
    else if (st.st_nlink == 0) error = EEXIST;  // unlinked: the name is another file's now
    if (::close(fd.take()) != 0 && error == 0) error = errno;
    if (error == EEXIST)
        return Error{EEXIST, path.path + ": the name no longer names the file written (another "
                                         "file took it, or it was removed)"};
    if (error != 0) return errno_error("cannot write", path.path, error);
    if (status) *status = st;
    return {};
}

Status move_replace(std::string_view from, std::string_view to) {
    std::string src = resolve(from), dst = resolve(to);
    if (::rename(src.c_str(), dst.c_str()) == 0) return {};
    if (errno != EXDEV) return errno_error("cannot move " + src + " to", dst);
    return move_by_copy(src, dst, true);
}

Status move_noreplace(std::string_view from, std::string_view to) {
    return move_noreplace_exact(resolve(from), resolve(to));
}

Status move_noreplace_exact(std::string_view from, std::string_view to) {
    const std::string src(from), dst(to);
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EXDEV) return move_by_copy(src, dst, false);
    if (err != EINVAL && err != ENOSYS) return errno_error("cannot move " + src + " to", dst, err);
    // The file system cannot rename without replacing: link fails on an existing destination.
    if (::link(src.c_str(), dst.c_str()) != 0) return errno_error("cannot move " + src + " to", dst);
    if (::unlink(src.c_str()) != 0) return errno_error("moved, but cannot remove", src);
    return {};
}

Status exchange_paths(const OwnPath& a, const OwnPath& b) {
    if (::renameat2(AT_FDCWD, a.path.c_str(), AT_FDCWD, b.path.c_str(), RENAME_EXCHANGE) != 0)
        return errno_error("cannot exchange " + a.path + " and", b.path);
    for (const std::string* path : {&a.path, &b.path}) {
        const std::size_t slash = path->find_last_of('/');
        const std::string parent = slash == std::string::npos ? std::string(".")
                                   : slash == 0              ? std::string("/")
                                                             : path->substr(0, slash);
        UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 || ::fsync(dir.get()) != 0) return errno_error("cannot sync", parent);
    }
    return {};
}

Status clone_or_copy(int from, int to) {
    if (::ioctl(to, FICLONE, from) == 0) return {};
    // No reflink here (another file system, one without shared extents): the bytes themselves.
    if (::lseek(from, 0, SEEK_SET) != 0) return Error::from_errno("cannot read the file to copy");
    if (!copy_descriptor(from, to)) return Error::from_errno("cannot copy the file");
    return {};
}

Status copy_file(std::string_view from, std::string_view to, bool overwrite) {
    std::string src = resolve(from), dst = resolve(to);
    UniqueFd source(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return errno_error("cannot open", src);
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return errno_error("cannot stat", src);
    if (!S_ISREG(st.st_mode)) return errno_error("cannot copy", src, EISDIR);
    std::string target = overwrite ? rewrite_target(dst) : dst;
    auto temp = copy_to_temp(source.get(), st, target);
    if (!temp) return temp.error();
    return install_temp(temp.value(), target, overwrite);
}

Status write_file_atomic(std::string_view path, std::string_view bytes, unsigned mode) {
    std::string target = rewrite_target(resolve(path));
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    auto temp = TempFile::create(target);
    if (!temp) return temp.error();
    if (!write_all(temp->fd(), bytes)) return errno_error("cannot write", target);
    if (::fchmod(temp->fd(), mode) != 0) return errno_error("cannot set mode of", target);
    if (Status s = temp->finish(); !s) return s;
    return install_temp(temp.value(), target, true);
}

std::optional<std::string> read_whole_file(std::string_view path) {
    UniqueFd fd(::open(resolve(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    return read_all(fd.get());
}

// ---- rewrite lock ----

Result<RewriteLock> RewriteLock::acquire(std::string_view path, unsigned new_mode) {
    std::string p = rewrite_target(resolve(path));
    for (int attempt = 0; attempt < kRewriteLockAttempts; ++attempt) {
        bool created = false;
        int raw = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (raw < 0 && errno == ENOENT) {
            raw = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, new_mode);
            created = raw >= 0;
            if (raw < 0 && errno == EEXIST) continue;  // another writer made it: open that one
        }
        if (raw < 0) return errno_error("cannot open", p);
        UniqueFd fd(raw);
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return errno_error("cannot lock", p);
        }
        struct stat held {}, now {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(p.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino)
            return RewriteLock(fd.take(), p, created);
        // Replaced or removed while we waited: lock the file that the path names now.
    }
    return errno_error("cannot lock", p, EAGAIN);
}

RewriteLock::RewriteLock(RewriteLock&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), created_(o.created_) {
    o.fd_ = -1;
}

RewriteLock& RewriteLock::operator=(RewriteLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        created_ = o.created_;
        o.fd_ = -1;
    }
    return *this;
}

RewriteLock::~RewriteLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> RewriteLock::read_content() const {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return std::nullopt;
    return read_all(fd_);
}

void RewriteLock::discard_if_created() {
    struct stat held {}, now {};
    if (created_ && ::fstat(fd_, &held) == 0 && held.st_size == 0 &&
        ::stat(path_.c_str(), &now) == 0 && held.st_ino == now.st_ino && held.st_dev == now.st_dev)
        ::unlink(path_.c_str());
}

// ---- directories and attributes ----

Status make_directory(std::string_view path, unsigned mode) {
    std::string p = resolve(path);
    if (::mkdir(p.c_str(), mode) != 0) return errno_error("cannot create directory", p);
    return {};
}

Status make_directory(const OwnPath& path, unsigned mode) {
    if (::mkdir(path.path.c_str(), mode) != 0) return errno_error("cannot create directory", path.path);
    return {};
}

Status remove_directory(std::string_view path) {
    std::string p = resolve(path);
    if (::rmdir(p.c_str()) != 0) return errno_error("cannot remove directory", p);
    return {};
}

namespace {

// Writable for its owner: `st` is what a stat of `p` showed.
Status make_writable(const std::string& p, const struct stat& st) {
    if (st.st_mode & S_IWUSR) return {};
    if (::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return errno_error("cannot change attributes of", p);
    return {};
}

}  // namespace

Status set_normal_attributes(std::string_view path) {
    struct stat st {};
    const Resolved resolved = resolve_with_status(path, st, true);
    if (!resolved.found) return errno_error("cannot stat", resolved.path);
    return make_writable(resolved.path, st);
}

Status set_normal_attributes(const OwnPath& path) {
    struct stat st {};
    if (::stat(path.path.c_str(), &st) != 0) return errno_error("cannot stat", path.path);
    return make_writable(path.path, st);
}

namespace {

// The archive attribute store: one line per file whose attribute was cleared,
//   "A <inode> <mtime seconds> <mtime nanoseconds> <size> <name>"
// recording the file as it was when cleared. A file that no longer matches its record was
// written (or replaced) since, and so has the attribute set again; a file without a record has it.
struct AttributeRecord {
    std::uint64_t inode = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::uint64_t size = 0;
    std::string name;
};

AttributeRecord record_of(std::string_view name, const struct stat& st) {
    return AttributeRecord{static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec),
                           static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                           static_cast<std::uint64_t>(st.st_size), str(name)};
}

bool same_state(const AttributeRecord& a, const AttributeRecord& b) {
    return a.inode == b.inode && a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec &&
           a.size == b.size;
}

std::vector<AttributeRecord> parse_store(std::string_view text) {
    std::vector<AttributeRecord> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        AttributeRecord r;
        unsigned long long inode = 0, size = 0;
        long long sec = 0, nsec = 0;
        int name_at = 0;
        if (std::sscanf(line.c_str(), "A %llu %lld %lld %llu %n", &inode, &sec, &nsec, &size,
                        &name_at) == 4 &&
            name_at > 0 && static_cast<std::size_t>(name_at) < line.size()) {
            r.inode = inode;
            r.mtime_sec = sec;
            r.mtime_nsec = nsec;
            r.size = size;
            r.name = line.substr(static_cast<std::size_t>(name_at));
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::string format_store(const std::vector<AttributeRecord>& records) {
    std::string out;
    for (const auto& r : records) {
        out += "A " + std::to_string(r.inode) + ' ' + std::to_string(r.mtime_sec) + ' ' +
               std::to_string(r.mtime_nsec) + ' ' + std::to_string(r.size) + ' ' + r.name + '\n';
    }
    return out;
}

}  // namespace

bool archive_attribute(std::string_view path) {
    std::string p = resolve(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    auto text = read_whole_file(join_path(directory_part(p), kAttributeStore));
    if (!text) return true;
    AttributeRecord now = record_of(file_name_part(p), st);
    for (const auto& r : parse_store(*text)) {
        if (iequals(r.name, now.name)) return !same_state(r, now);
    }
    return true;
}

Status set_archive_attribute(std::string_view path, bool on) {
    std::string p = resolve(path);
    std::string_view name = file_name_part(p);
    if (name.find('\n') != std::string_view::npos) return errno_error("cannot record", p, EINVAL);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return errno_error("cannot stat", p);

    std::string dir = directory_part(p);
    std::string store = join_path(dir, kAttributeStore);
    auto lock = RewriteLock::acquire(store, 0644);
    if (!lock) return lock.error();
    auto text = lock->read_content();
    if (!text) return errno_error("cannot read", store);

    // Keep the records of other files that still exist; replace this file's.
    std::vector<AttributeRecord> kept;
    for (auto& r : parse_store(*text)) {
        struct stat other {};
        if (iequals(r.name, name) || ::stat(join_path(dir, r.name).c_str(), &other) != 0) continue;
        kept.push_back(std::move(r));
    }
    if (!on) kept.push_back(record_of(name, st));

    std::string updated = format_store(kept);
    if (updated.empty()) {
        // Nothing left to record: no store file.
        if (::unlink(lock->path().c_str()) != 0 && errno != ENOENT)
            return errno_error("cannot remove", store);
        return {};
    }
    if (updated == *text) return {};
    return write_file_atomic(lock->path(), updated, 0644);
}

namespace {

// The loop of both readers: `read_next(into, room, done)` reads the next bytes after the `done`
// read so far.
template <class ReadNext>
std::optional<std::string> read_rest(std::uint64_t size, ReadNext read_next) {
    std::string out(size > 0 ? static_cast<std::size_t>(size) + 1 : kSmallRead, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        ssize_t n = read_next(out.data() + used, out.size() - used, used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        const std::size_t asked = out.size() - used;
        used += static_cast<std::size_t>(n);
        // A regular file reads short only at its end: once the size it was opened with is
        // reached, a short read is the end, and no further read is spent to hear it.
        if (n == 0 || (size > 0 && used == size && static_cast<std::size_t>(n) < asked)) {
            out.resize(used);
            return out;
        }
    }
}

}  // namespace

std::optional<std::string> read_to_end(int fd, std::uint64_t size) {
    return read_rest(size, [fd](char* into, std::size_t room, std::size_t) {
        return ::read(fd, into, room);
    });
}

std::optional<std::string> read_to_end_at(int fd, std::uint64_t offset, std::uint64_t size) {
    return read_rest(size, [fd, offset](char* into, std::size_t room, std::size_t done) {
        return ::pread(fd, into, room, static_cast<off_t>(offset + done));
    });
}

std::optional<std::string> read_file_from(std::string_view path, std::uint64_t offset) {
    UniqueFd fd(::open(resolve(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return read_to_end_at(fd.get(), offset, size > offset ? size - offset : 0);
}

}  // namespace platform
