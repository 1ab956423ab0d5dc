#include "engine/update/update_install.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/scan/scan.h"
#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "engine/update_set/format.h"
#include "engine/update/update_signature.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/textstream.h"

namespace engine {

namespace {

// Buffer size of [Config] TempDir and DestDir (the values hold one character less).
constexpr std::size_t kUpdateDirBuffer = 200;
// Characters of one line of a blocked-attachment update.
constexpr std::size_t kReservedLine = 500;
// Longest AttachmentsNotAllowed a merge writes: what the engine's key buffer reads back whole.
constexpr std::size_t kReservedListMax = bounds::kKeyBuffer - 1;

// Files of a set that are also copied into the run directory, under their lower-case names.
constexpr std::string_view kRunDirFiles[] = {"ftpsites.txt", "httpsite.txt", "tips.txt",
                                             "update.txt"};
// Endings of the program files of a set: deleted, never installed.
constexpr std::string_view kProgramEndings[] = {".COM", ".BAT", ".EXE"};

// The test of a set before it is installed: the antivirus engine of the staged directory scans
// one clean file and the standard antivirus test file, each with the switches of the engine's
// re-scan of one attachment (scan.cpp), and must end with 0 and 4.
const std::vector<std::string> kProbeSwitches = {"/-", "/M", "/P", "/B", "/Y", "/R"};
constexpr std::string_view kProbeFile = "PROBE.TXT";
constexpr std::string_view kProbeTestFile = "PROBE.COM";
constexpr std::string_view kProbeText =
    "A clean file: the antivirus engine's test run before an update is installed.\r\n";
// Beside download.sem: the set and the installed files as they were when the set was refused,
// so that a set refused once is neither tested nor announced again until a download changes it.
constexpr std::string_view kRefusedRecord = "download.rej";

// A file of the set: a regular file (no link, no directory) whose name does not begin with '.'.
std::vector<platform::DirEntry> ordinary_files(std::string_view directory) {
    std::vector<platform::DirEntry> files;
    for (auto& entry : platform::find_files(directory, "*.*")) {
        if (entry.is_directory || entry.name.starts_with('.')) continue;
        struct stat st {};
        std::string path = platform::resolve(platform::join_path(directory, entry.name));
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back(std::move(entry));
    }
    return files;
}

bool same_directory(std::string_view a, std::string_view b) {
    struct stat sa {}, sb {};
    return ::stat(platform::resolve(a).c_str(), &sa) == 0 &&
           ::stat(platform::resolve(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_program_file(std::string_view name) {
    if (name.size() <= 3) return false;
    for (std::string_view ending : kProgramEndings)
        if (name.size() >= ending.size() &&
            platform::iequals(name.substr(name.size() - ending.size()), ending))
            return true;
    return false;
}

bool is_run_dir_file(std::string_view name) {
    for (std::string_view file : kRunDirFiles)
        if (platform::iequals(name, file)) return true;
    return false;
}

// The name of the antivirus engine's program: the delivered engine file's with its last
// character 'E'.
std::string engine_program_name() {
    std::string name(update_set::kDeliveredEngineFile);
    name.back() = 'E';
    return name;
}

// The error text of a program that could not be started, as the scan reports it.
std::string start_error_text(const platform::Error& e) {
    return e.code != 0 ? std::strerror(e.code) : e.text;
}

// What mkdtemp fills in behind a scratch directory's prefix.
constexpr std::string_view kScratchTail = "XXXXXX";
// The purposes of the scratch directories beside DestDir: the set being built (after the
// exchange, the set it replaced) and the probe's test files.
constexpr std::string_view kSetScratch = "new";
constexpr std::string_view kProbeScratch = "probe";

// "<beside>.<purpose>." without the trailing slashes of `beside`.
std::string scratch_prefix(std::string_view beside, std::string_view purpose) {
    std::string prefix = platform::resolve(beside);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    return prefix + "." + std::string(purpose) + ".";
}

// A directory of its own beside `beside` for the length of one install, mode 0700, removed with
// everything in it however the install ends; one that a stop left is removed by the next
// install (remove_scratch_left).
class ScratchDir {
public:
    static platform::Result<ScratchDir> make(std::string_view beside, std::string_view purpose) {
        std::string pattern = scratch_prefix(beside, purpose) + std::string(kScratchTail);
        if (!::mkdtemp(pattern.data()))
            return platform::Error::from_errno("cannot create a directory beside " +
                                               std::string(beside));
        return ScratchDir(std::move(pattern));
    }
    ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    explicit ScratchDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Removes the scratch directories an install that was stopped left beside `dest_dir`: a set half
// built, the set an exchange put out of use, a probe's files. The set in use is DestDir itself,
// whole, whenever the install stopped; what stands beside it is never needed again.
void remove_scratch_left(const RunContext& ctx, const std::string& dest_dir) {
    const std::string parent = directory_of(dest_dir);
    for (std::string_view purpose : {kSetScratch, kProbeScratch}) {
        const std::string prefix = scratch_prefix(dest_dir, purpose);
        const std::string pattern =
            std::string(platform::file_name_part(prefix)) + std::string(kScratchTail.size(), '?');
        for (const auto& found : platform::find_files(parent, pattern)) {
            const std::string path = platform::join_path(parent, found.name);
            struct stat st {};
            // Made by mkdtemp under exactly this prefix, and a directory of its own (no link).
            if (!path.starts_with(prefix) || ::lstat(path.c_str(), &st) != 0 ||
                !S_ISDIR(st.st_mode))
                continue;
            std::error_code failed;
            std::filesystem::remove_all(path, failed);
            if (!failed)
                log_message(ctx, "Removed %s, which an earlier run left unfinished.\n", path);
        }
    }
}

// Lays the files of the set in use (`from`) into `to`, as the antivirus engine reads its
// directory: regular files hard-linked (copied only where no link can be made), symbolic links
// as links, sub-directories with what they hold. Nothing of `from` is written.
platform::Status link_set(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code failed;
    for (fs::directory_iterator it(from, failed), end; !failed && it != end; it.increment(failed)) {
        const fs::path source = it->path();
        const fs::path target = fs::path(to) / source.filename();
        const fs::file_status status = it->symlink_status(failed);
        if (failed) break;
        if (fs::is_symlink(status)) {
            fs::copy_symlink(source, target, failed);
        } else if (fs::is_directory(status)) {
            if (fs::create_directory(target, source, failed); !failed) {
                if (platform::Status inner = link_set(source, target); !inner) return inner;
            }
        } else if (fs::is_regular_file(status)) {
            fs::create_hard_link(source, target, failed);
            if (failed) {
                failed.clear();
                if (platform::Status copied = platform::copy_file(source.string(), target.string(),
                                                                  false);
                    !copied)
                    return copied;
            }
        } else {
            return platform::Error{EINVAL, source.string() + " is no file an update can carry"};
        }
        if (failed) break;
    }
    if (failed) return platform::Error{failed.value(), "cannot lay out " + from + " in " + to +
                                                           ": " + failed.message()};
    return {};
}

// One probe: the antivirus engine of `engine_dir` (working directory `engine_dir`) over `file`,
// which must give `expected`. Nothing when it did; otherwise why not.
std::optional<std::string> probe_file(const std::string& engine_dir, const std::string& file,
                                      int expected, std::string_view what,
                                      std::chrono::milliseconds limit) {
    std::vector<std::string> argv{platform::join_path(engine_dir, engine_program_name())};
    argv.insert(argv.end(), kProbeSwitches.begin(), kProbeSwitches.end());
    argv.push_back(file);
    platform::StartOptions options;
    options.working_directory = engine_dir;
    options.own_process_group = true;
    auto child = platform::start_process(argv, options);
    if (!child)
        return "the antivirus engine could not be started with the new files: " +
               start_error_text(child.error());
    // A set whose engine hangs on a test file would hang every scan.
    const std::optional<int> ended = child->wait_for(limit);
    if (!ended) {
        child->kill_group();
        return "the antivirus engine did not end on " + std::string(what) + " with the new files";
    }
    if (*ended == expected) return std::nullopt;
    return "the antivirus engine ended with code " + std::to_string(*ended) + " on " +
           std::string(what) + " with the new files (" + std::to_string(expected) + " expected)";
}

// Runs the antivirus engine of `engine_dir` over a clean file and over the standard antivirus
// test file, each made on the spot in a fresh directory beside `beside`: 0 on the one and 4 on
// the other, or the set would let every message pass (a database that detects nothing, an
// allow-list entry for the test file). Nothing when both answers came; otherwise why not.
// An error of our own (a test file cannot be made) is the result's error.
platform::Result<std::optional<std::string>> probe_engine(const std::string& engine_dir,
                                                          std::string_view beside,
                                                          std::chrono::milliseconds limit) {
    auto probe_dir = ScratchDir::make(beside, kProbeScratch);
    if (!probe_dir) return probe_dir.error();
    const std::string clean = platform::join_path(probe_dir->path(), kProbeFile);
    const std::string infected = platform::join_path(probe_dir->path(), kProbeTestFile);
    for (const auto& [path, text] : {std::pair{clean, std::string(kProbeText)},
                                     std::pair{infected, standard_antivirus_test_file()}})
        if (platform::Status written = platform::write_file_atomic(path, text); !written)
            return written.error();
    if (auto refused = probe_file(engine_dir, clean, kAvClean, "a clean test file", limit))
        return refused;
    return probe_file(engine_dir, infected, kAvInfected, "the standard antivirus test file",
                      limit);
}

// What a set and the installed files are made of: name, inode, size and modification time of
// each file. A download that touches the set, or a file in use written or replaced, changes it;
// the links an install makes to the files in use (which change their status time) do not.
std::string files_fingerprint(std::string_view temp_dir, std::string_view dest_dir) {
    std::string print;
    for (std::string_view dir : {temp_dir, dest_dir}) {
        for (const auto& entry : ordinary_files(dir)) {
            struct stat st {};
            const std::string path = platform::resolve(platform::join_path(dir, entry.name));
            if (::lstat(path.c_str(), &st) != 0) continue;
            print += entry.name + '\t' + std::to_string(st.st_ino) + '\t' +
                     std::to_string(st.st_size) + '\t' + std::to_string(st.st_mtim.tv_sec) + '.' +
                     std::to_string(st.st_mtim.tv_nsec) + '\n';
        }
        print += '\n';
    }
    return print;
}

// "mm/dd/yyyy hh:mm:ss" of a time at the two-second steps of a DOS date-time.
std::string dos_date_text(std::int64_t seconds) {
    std::uint32_t dos = platform::to_dos_datetime(seconds);
    unsigned date = dos >> 16, time = dos & 0xFFFF;
    char text[32];
    std::snprintf(text, sizeof text, "%.2u/%.2u/%.2u %.2u:%.2u:%.2u", (date >> 5) & 0x0F,
                  date & 0x1F, 1980 + (date >> 9), time >> 11, (time >> 5) & 0x3F,
                  (time & 0x1F) * 2);
    return text;
}

// Each item of a list: split at every comma, trimmed, empty ones dropped.
std::vector<std::string> all_items(std::string_view list) {
    std::vector<std::string> items;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = trim_spaces(list.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return items;
}

// A file of the set laid into the new set, beside the one in use.
struct StagedFile {
    std::string set_name;  // its name in TempDir (AVPDOS32.EX_ for the engine program)
    std::string name;      // its name in the new set and in DestDir
    bool kept = false;     // it goes in, but stays in TempDir for the next run (a copy failed)
};

// The new set: what of TempDir went into it, what is deleted, and whether a file could not go
// in.
struct Staging {
    std::vector<StagedFile> staged;
    std::vector<std::string> dropped;  // names in TempDir, deleted once the set is installed
    bool kept = false;                 // a file could not be staged: it waits for the next run
};

#ifdef VARNHOLT_TEST_SEAMS
// Test hook of the kill tests: with VARNHOLT_TEST_KILL_AT_INSTALL_STEP=n, the engine is killed
// when the install reaches its n-th step (counted from 1).
class InstallSteps {
public:
    InstallSteps() {
        if (const char* at = std::getenv("VARNHOLT_TEST_KILL_AT_INSTALL_STEP"))
            kill_at_ = std::atol(at);
    }
    void reached() {
        if (++steps_ == kill_at_) (void)std::raise(SIGKILL);
    }

private:
    long steps_ = 0;
    long kill_at_ = 0;
};
#else
struct InstallSteps {
    void reached() {}
};
#endif

// The install of one set. The new set of the antivirus engine's directory is built in a
// directory beside DestDir: the files in use hard-linked, the set's files on top, by the same
// rules that install them. Its antivirus engine must scan a clean file there and end with 0, and
// find the standard antivirus test file. Only then do the two directories exchange their names
// in one step, so that a scanner started at any moment, whenever a stop comes, finds one whole
// set in DestDir: the old one or the new one. Otherwise DestDir and TempDir stay as they are,
// the reason goes into the report log and the update notice, and the same set is not tried
// again until it changes. The set in TempDir goes only after the exchange: a stop before it
// leaves everything to the next run's install, which removes what the stop left beside DestDir
// and builds the new set again.
class Installer {
public:
    Installer(RunContext& ctx, std::string run_dir, std::string temp_dir, std::string dest_dir)
        : ctx_(ctx), run_dir_(std::move(run_dir)), temp_dir_(std::move(temp_dir)),
          dest_dir_(std::move(dest_dir)) {}

    void run() {
        // A directory that cannot be listed would pass for one without files: the set would be
        // taken for empty and the semaphore deleted, or staged without the files in use.
        for (const std::string& dir : {temp_dir_, dest_dir_})
            if (auto listed = platform::list_directory(dir, "*.*"); !listed)
                return unable(listed.error());
        remove_scratch_left(ctx_, dest_dir_);
        delete_empty_files();
        const std::string fingerprint = files_fingerprint(temp_dir_, dest_dir_);
        if (platform::read_whole_file(refused_record()) == fingerprint) return;
        NewestUpdateFile newest = newest_update_file(temp_dir_);

        auto staging = ScratchDir::make(dest_dir_, kSetScratch);
        if (!staging) return unable(staging.error());
        steps_.reached();
        if (platform::Status laid = lay_out_set_in_use(staging->path()); !laid)
            return unable(laid.error());
        steps_.reached();
        Staging set = stage_set(staging->path());
        if (!set.staged.empty()) {
            auto probe = probe_engine(staging->path(), dest_dir_, scan_time_limit(ctx_));
            if (!probe) return unable(probe.error());
            if (probe.value()) {
                newest.refused = *probe.value();
                return refuse(newest, fingerprint);
            }
            steps_.reached();
        }
        install(set, staging->path(), newest);
    }

private:
    std::string in_set(std::string_view name) const { return platform::join_path(temp_dir_, name); }
    std::string refused_record() const { return run_dir_ + std::string(kRefusedRecord); }

    void unable(const platform::Error& error) {
        log_message(ctx_, "Unable to install the update: %s!\n", error.text);
    }

    void delete_empty_files() {
        for (const auto& entry : ordinary_files(temp_dir_))
            if (entry.size == 0) (void)delete_file(in_set(entry.name));
    }

    // The set in use, linked into the new one with DestDir's own mode.
    platform::Status lay_out_set_in_use(const std::string& staging) {
        struct stat st {};
        if (::stat(dest_dir_.c_str(), &st) != 0 || ::chmod(staging.c_str(), st.st_mode & 07777) != 0)
            return platform::Error::from_errno("cannot lay out " + dest_dir_ + " in " + staging);
        return link_set(dest_dir_, staging);
    }

    // Where a file of the set goes in the new set, under the spelling the set in use gives the
    // name. What stands there from the set in use is unlinked first (a link to a file in use is
    // never written through); a directory there keeps the file out.
    platform::Result<std::string> place_in(const std::string& staging, std::string_view name) {
        const std::string place = platform::resolve(platform::join_path(staging, name));
        struct stat st {};
        if (::lstat(place.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return platform::Error{EISDIR, "a directory " +
                                                   platform::join_path(dest_dir_, name) +
                                                   " is in its place"};
            if (::unlink(place.c_str()) != 0) return platform::Error::from_errno(place);
        }
        return place;
    }

    // One file of the set copied into the new set; a failure is reported with its set path.
    bool stage_copy(const std::string& staging, const std::string& name) {
        const std::string from = in_set(name);
        auto place = place_in(staging, name);
        platform::Status copied =
            place ? platform::copy_file(from, place.value(), false) : platform::Status(place.error());
        steps_.reached();
        if (!copied) log_message(ctx_, "Unable to install %s: %s!\n", from, copied.error().text);
        return copied.ok();
    }

    Staging stage_set(const std::string& staging) {
        Staging set;
        for (const auto& entry : ordinary_files(temp_dir_)) {
            if (platform::iequals(entry.name, update_set::kSignatureFile)) continue;
            if (is_program_file(entry.name)) {
                set.dropped.push_back(entry.name);
                continue;
            }
            if (platform::iequals(entry.name, update_set::kDeliveredEngineFile)) {
                stage_engine_file(entry, staging, set);
            } else if (stage_copy(staging, entry.name)) {
                set.staged.push_back({entry.name, entry.name});
            } else {
                set.kept = true;
            }
        }
        return set;
    }

    // AVPDOS32.EX_ is staged as AVPDOS32.EXE when it restores and its signature verifies;
    // otherwise it is dropped, with its signature. The restore goes to a name of its own, so that
    // the program in use stays in the new set when it fails.
    void stage_engine_file(const platform::DirEntry& entry, const std::string& staging,
                           Staging& set) {
        const std::string path = in_set(entry.name);
        const std::string name = engine_program_name();
        const std::string restored = platform::join_path(staging, name + ".restored");
        platform::Status restore = restore_engine_file(ctx_, path, entry.size, restored);
        if (restore) {
            auto place = place_in(staging, name);
            restore = place ? platform::move_replace(restored, place.value())
                            : platform::Status(place.error());
        }
        steps_.reached();
        if (!restore) {
            log_message(ctx_, "Not installing %s: %s!\n", path, restore.error().text);
            (void)delete_file(restored);
            set.dropped.push_back(entry.name);
            return;
        }
        set.staged.push_back({entry.name, name});
    }

    void refuse(const NewestUpdateFile& newest, const std::string& fingerprint) {
        log_message(ctx_, "Update set in %s not installed, the files in use stay: %s.\n",
                    temp_dir_, newest.refused);
        if (platform::Status kept = platform::write_file_atomic(refused_record(), fingerprint);
            !kept)
            log_message(ctx_, "Unable to keep the record of the refused update: %s!\n",
                        kept.error().text);
        send_update_notice(ctx_, administrator(), newest);
    }

    // The files' own work in the order of the set (the blocked-attachment merge, the copies
    // into the run directory), the exchange of the two sets, then the set's files deleted from
    // TempDir, download.sem, the line and the notice.
    void install(Staging& set, const std::string& staging, const NewestUpdateFile& newest) {
        for (const std::string& name : set.dropped) (void)delete_file(in_set(name));
        for (StagedFile& file : set.staged) {
            file.kept = !prepare(file, staging);
            steps_.reached();
        }
        if (!set.staged.empty()) {
            const platform::Status exchanged = platform::exchange_paths(
                platform::OwnPath(staging), platform::OwnPath(dest_dir_));
            if (!exchanged) return unable(exchanged.error());
            steps_.reached();
            // The set out of use, now under the new one's name, goes with the scratch directory.
            std::error_code ignored;
            std::filesystem::remove_all(staging, ignored);
            steps_.reached();
        }
        bool kept = set.kept, engine_file_kept = false;
        for (const StagedFile& file : set.staged) {
            if (!file.kept) {
                (void)delete_file(in_set(file.set_name));
                steps_.reached();
                continue;
            }
            kept = true;
            engine_file_kept = engine_file_kept ||
                               platform::iequals(file.set_name, update_set::kDeliveredEngineFile);
        }
        // The signature goes with its engine file: kept while that waits for the next run.
        if (!engine_file_kept) (void)delete_file(in_set(update_set::kSignatureFile));
        (void)delete_file(refused_record());
        if (kept) {
            log_message(ctx_, "Update files that could not be installed stay in %s.\n",
                        temp_dir_);
            return;
        }
        (void)delete_file(run_dir_ + "download.sem");
        steps_.reached();
        if (set.staged.empty()) return;
        log_message(ctx_, "AntiVirus Updates Complete.\n");
        send_update_notice(ctx_, administrator(), newest);
        steps_.reached();
        (void)delete_file(run_dir_ + "update.txt");
    }

    // What a file does besides going into DestDir: the blocked-attachment update is merged, the
    // run directory's files copied there. False when a copy failed: the file then stays in
    // TempDir for the next run.
    bool prepare(const StagedFile& file, const std::string& staging) {
        const std::string staged = platform::join_path(staging, file.name);
        if (platform::iequals(file.name, "remove.ini")) merge_reserved_list(ctx_, staged);
        if (!is_run_dir_file(file.name)) return true;
        platform::Status copied =
            platform::copy_file(staged, run_dir_ + platform::to_lower(file.name), true);
        if (!copied)
            log_message(ctx_, "Unable to install %s: %s!\n", in_set(file.set_name),
                        copied.error().text);
        return copied.ok();
    }

    std::string administrator() const {
        std::string to = read_general_key(ctx_, "AdminEmailID");
        return to.empty() ? "Postmaster@" + ctx_.host_domain : to;
    }

    RunContext& ctx_;
    const std::string run_dir_, temp_dir_, dest_dir_;
    InstallSteps steps_;
};

// download.lck for the length of the install. The engine locks the existing file itself rather
// than unlinking it and making it again, so no downloader can take a lock of its own in between;
// without a file it makes one, so that a downloader started meanwhile ends at once.
struct DownloadLock {
    bool refused = false;                  // the downloader runs, or the lock cannot be had
    std::optional<platform::LockFile> held;  // empty when no lock file exists or can be made
};

DownloadLock take_download_lock(const std::string& run_dir) {
    const std::string path = run_dir + "download.lck";
    auto lock = platform::LockFile::acquire(path);
    if (lock) return {false, std::move(lock).value()};
    return {lock.error().code == EWOULDBLOCK || platform::exists(path), std::nullopt};
}

}  // namespace

void install_update(RunContext& ctx, std::string_view run_dir_in) {
    const std::string run_dir(run_dir_in);
    if (!platform::exists(run_dir + "download.sem")) return;
    const DownloadLock lock = take_download_lock(run_dir);
    if (lock.refused) return;

    std::string temp_dir = read_setting(ctx, "config", "tempdir", {}, kUpdateDirBuffer);
    std::string dest_dir = read_setting(ctx, "config", "destdir", {}, kUpdateDirBuffer);
    if (temp_dir.empty() || dest_dir.empty()) return;
    if (!directory_exists(dest_dir)) {
        log_message(ctx, "Unable to install the update: %s is no directory!\n", dest_dir);
        return;
    }
    // Installing a set into its own directory would delete every file it installs.
    if (same_directory(temp_dir, dest_dir)) {
        log_message(ctx, "Unable to install the update: TempDir and DestDir are both %s!\n",
                    dest_dir);
        return;
    }
    // The set in use is the directory itself: the new one is built beside it and exchanged.
    char* real = ::realpath(platform::resolve(dest_dir).c_str(), nullptr);
    if (!real) {
        log_message(ctx, "Unable to install the update: %s cannot be resolved!\n", dest_dir);
        return;
    }
    std::string in_use(real);
    std::free(real);
    Installer(ctx, run_dir, temp_dir, std::move(in_use)).run();
}

NewestUpdateFile newest_update_file(std::string_view directory) {
    const std::string dir = directory.empty() || directory.back() == '/'
                                ? std::string(directory)
                                : std::string(directory) + "/";
    const bool has_database = file_exists_size(dir + "*.AVC").has_value();
    NewestUpdateFile newest;
    std::optional<struct timespec> best;
    for (const auto& entry : ordinary_files(dir)) {
        if (platform::iequals(entry.name, update_set::kSignatureFile)) continue;
        std::size_t dot = entry.name.find('.');
        if (has_database && dot != std::string::npos &&
            platform::iequals(std::string_view(entry.name).substr(dot), ".TXT"))
            continue;
        auto file = platform::TextStream::open(dir + entry.name, platform::TextStream::Mode::Read,
                                               true);
        struct stat st {};
        if (!file || ::fstat(file->fd(), &st) != 0) continue;
        const struct timespec& t = st.st_mtim;
        if (best && (t.tv_sec < best->tv_sec ||
                     (t.tv_sec == best->tv_sec && t.tv_nsec <= best->tv_nsec)))
            continue;
        best = t;
        newest.name = quarantine_name(dir + entry.name);
        newest.date = dos_date_text(t.tv_sec);
        newest.size = static_cast<std::uint64_t>(st.st_size);
    }
    return newest;
}

void merge_reserved_list(const RunContext& ctx, std::string_view path) {
    auto in = platform::TextStream::open(path, platform::TextStream::Mode::Read, false, true);
    if (!in) return;
    // Read whole: a value cut to the key buffer and written back would lose patterns for good.
    const std::string before = read_setting(ctx, "General", "AttachmentsNotAllowed", {},
                                            platform::profile::kWhole);
    std::vector<std::string> items = all_items(before);
    std::size_t length = join_list_items(items).size();
    bool added = false, full = false;
    std::string line;
    while (!full && read_text_line(in.value(), kReservedLine, line)) {
        for (std::string& item : all_items(line)) {
            if (has_list_item(items, item)) continue;
            std::size_t grown = length + (items.empty() ? 0 : 1) + item.size();
            if (grown > kReservedListMax) {
                log_message(ctx, "Unable to add %s to AttachmentsNotAllowed: the list is full!\n",
                            item);
                full = true;
                break;
            }
            length = grown;
            items.push_back(std::move(item));
            added = true;
        }
    }
    if (added) (void)write_ini("General", "AttachmentsNotAllowed", join_list_items(items),
                               ctx.settings_file);
}

}  // namespace engine
