#include "engine/update_install.h"

#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "engine/paths.h"
#include "engine/report_log.h"
#include "engine/streams.h"
#include "engine/strings.h"
#include "engine/update_set/format.h"
#include "engine/update_signature.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/names.h"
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

// What became of one file of the set.
enum class Outcome {
    Installed,  // copied into place, deleted from the set
    Dropped,    // deleted without being installed
    Kept,       // could not be installed: stays for the next run
};

class Installer {
public:
    Installer(RunContext& ctx, std::string run_dir, std::string temp_dir, std::string dest_dir)
        : ctx_(ctx), run_dir_(std::move(run_dir)), temp_dir_(std::move(temp_dir)),
          dest_dir_(std::move(dest_dir)) {}

    void run() {
        delete_empty_files();
        const NewestUpdateFile newest = newest_update_file(temp_dir_);
        bool installed = false, kept = false;
        for (const auto& entry : ordinary_files(temp_dir_)) {
            if (platform::iequals(entry.name, update_set::kSignatureFile)) continue;
            Outcome outcome = handle(entry);
            installed = installed || outcome == Outcome::Installed;
            kept = kept || outcome == Outcome::Kept;
        }
        // The signature goes with its engine file: kept while that waits for the next run.
        if (!engine_file_kept_) (void)delete_file(in_set(update_set::kSignatureFile));
        if (kept) {
            log_message(ctx_, "Update files that could not be installed stay in %s.\n",
                        temp_dir_);
            return;
        }
        (void)delete_file(run_dir_ + "download.sem");
        if (!installed) return;
        log_message(ctx_, "AntiVirus Updates Complete.\n");
        std::string to = read_general_key(ctx_, "AdminEmailID");
        if (to.empty()) to = "Postmaster@" + ctx_.host_domain;
        send_update_notice(ctx_, to, newest);
        (void)delete_file(run_dir_ + "update.txt");
    }

private:
    std::string in_set(std::string_view name) const { return platform::join_path(temp_dir_, name); }

    void delete_empty_files() {
        for (const auto& entry : ordinary_files(temp_dir_))
            if (entry.size == 0) (void)delete_file(in_set(entry.name));
    }

    Outcome handle(const platform::DirEntry& entry) {
        const std::string path = in_set(entry.name);
        if (is_program_file(entry.name)) {
            (void)delete_file(path);
            return Outcome::Dropped;
        }
        if (platform::iequals(entry.name, update_set::kDeliveredEngineFile))
            return handle_engine_file(entry, path);
        Outcome outcome = install(path, entry.name);
        if (outcome == Outcome::Installed) (void)delete_file(path);
        return outcome;
    }

    // AVPDOS32.EX_ is installed as AVPDOS32.EXE when it restores and its signature verifies;
    // otherwise it goes, with its signature. Kept (with its signature) when only the copy failed.
    Outcome handle_engine_file(const platform::DirEntry& entry, const std::string& path) {
        std::string name = entry.name;
        name.back() = 'E';
        const std::string restored = in_set(name);
        platform::Status restore = restore_engine_file(ctx_, path, entry.size, restored);
        Outcome outcome = Outcome::Dropped;
        if (restore) {
            outcome = install(restored, name);
        } else {
            log_message(ctx_, "Not installing %s: %s!\n", path, restore.error().text);
        }
        (void)delete_file(restored);
        engine_file_kept_ = outcome == Outcome::Kept;
        if (!engine_file_kept_) (void)delete_file(path);
        return outcome;
    }

    Outcome install(const std::string& path, std::string_view name) {
        if (platform::iequals(name, "remove.ini")) merge_reserved_list(ctx_, path);
        if (is_run_dir_file(name) && !copy(path, run_dir_ + platform::to_lower(name)))
            return Outcome::Kept;
        if (!copy(path, platform::join_path(dest_dir_, name))) return Outcome::Kept;
        return Outcome::Installed;
    }

    bool copy(const std::string& from, const std::string& to) {
        platform::Status copied = platform::copy_file(from, to, true);
        if (!copied) log_message(ctx_, "Unable to install %s: %s!\n", from, copied.error().text);
        return copied.ok();
    }

    RunContext& ctx_;
    const std::string run_dir_, temp_dir_, dest_dir_;
    bool engine_file_kept_ = false;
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
    Installer(ctx, run_dir, temp_dir, dest_dir).run();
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
