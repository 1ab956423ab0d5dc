#include "engine/scan/background_scan.h"

#include <cctype>
#include <optional>
#include <thread>

#include "engine/base/bounds.h"
#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/scan/scan_codes.h"
#include "engine/base/strings.h"
#include "engine/base/work_names.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/write_all.h"

namespace engine {

namespace {

constexpr std::string_view kVhtemp = "VHTEMP";
// The DOS time-of-day half of a DOS date-time: the date is not compared.
constexpr std::uint32_t kDosTimeOfDay = 0xFFFF;

class PlatformVhtempFiles final : public VhtempFiles {
public:
    platform::Status move(std::string_view from, std::string_view to) override {
        return move_file(from, to);
    }
    platform::Status copy(std::string_view from, std::string_view to) override {
        auto time = platform::modification_time(from);
        if (!time) return platform::Error::from_errno(std::string(from), ENOENT);
        if (auto copied = platform::copy_file(from, to, true); !copied) return copied;
        // A copy keeps the last-write time, as the original platform's does.
        return platform::set_modification_time(to, *time);
    }
};

// What the judgement looks at: the DOS time-of-day field (two-second steps) and the size.
struct Stamp {
    std::uint32_t time_of_day = 0;
    std::uint64_t size = 0;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(std::string_view path) {
    if (!platform::is_regular_file(path)) return std::nullopt;
    auto time = platform::modification_time(path);
    auto size = platform::file_size(path);
    if (!time || !size) return std::nullopt;
    return Stamp{platform::to_dos_datetime(*time) & kDosTimeOfDay, *size};
}

bool passes_through(const Segment& s) {
    const bool named = s.display_name && !s.display_name->empty();
    return named && (s.is_attachment || s.html) && platform::is_regular_file(s.file);
}

bool plain_extension(std::string_view extension) {
    if (extension.empty() || extension.size() > kVhtempExtension) return false;
    for (char c : extension)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Puts the part file into VHTEMP the way the on-access scanner sees files arrive: moved there,
// copied back, removed, and moved there once more. False when it is not there at all.
bool put_into_vhtemp(VhtempFiles& files, const std::string& part, const std::string& target) {
    if (files.move(part, target)) {
        (void)files.copy(target, part);
        (void)delete_file(target);
        (void)files.move(part, target);
        return true;
    }
    if (!files.copy(part, target)) return false;
    (void)delete_file(part);
    return true;
}

// The VHTEMP directory of the run, made when missing.
std::string vhtemp_directory(const RunContext& run) {
    const std::string vhtemp = run.run_dir + std::string(kVhtemp);
    if (!directory_exists(vhtemp)) (void)platform::make_directory(vhtemp, bounds::kWorkDirMode);
    return vhtemp;
}

// Whether something acted on the test file at `target`: it is gone, empty or other bytes.
bool acted_on(const std::string& target, const std::string& bytes) {
    const std::optional<std::string> now = platform::read_whole_file(target);
    return !now || *now != bytes;
}

// The test file through VHTEMP as an attachment goes, then watched until something acts on it
// or the bound has passed.
bool probe_vhtemp(RunContext& run, VhtempFiles& files, const std::string& vhtemp) {
    const std::string bytes = standard_antivirus_test_file();
    auto reserved = reserve_work_file(run.names, run.work_dir, ".COM");
    if (!reserved) return false;
    const std::string part = reserved.value().path;
    const bool written = platform::write_all(reserved.value().fd.get(), bytes);
    reserved.value().fd.reset();
    const std::string target = platform::join_path(vhtemp, vhtemp_name(part, "eicar.com"));
    bool acted = false;
    if (written && put_into_vhtemp(files, part, target)) {
        const auto deadline = std::chrono::steady_clock::now() + kOnAccessBound;
        while (!(acted = acted_on(target, bytes)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)delete_file(target);
    (void)delete_work_file(part);
    return acted;
}

}  // namespace

bool on_access_scanner_acts(RunContext& run, VhtempFiles& files) {
    if (run.on_access_scanner) return *run.on_access_scanner;
    const std::string vhtemp = vhtemp_directory(run);
    run.on_access_scanner = probe_vhtemp(run, files, vhtemp);
    if (!*run.on_access_scanner)
        log_message(run,
                    "Background scanning has no on-access scanner: nothing acted on the standard "
                    "antivirus test file in %s. The messages of this run are scanned in the "
                    "foreground.\n",
                    vhtemp);
    return *run.on_access_scanner;
}

VhtempFiles& platform_vhtemp_files() {
    static PlatformVhtempFiles files;
    return files;
}

std::string vhtemp_name(std::string_view part_path, std::string_view display_name) {
    std::string_view own = windows_file_name_part(part_path);
    std::string name(own.substr(0, own.find('.')));
    std::size_t dot = display_name.rfind('.');
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : display_name.substr(dot + 1);
    if (plain_extension(extension)) return name + "." + std::string(extension);
    return std::string(own);
}

BackgroundResult background_scan(RunContext& run, MessageContext& msg, VhtempFiles& files) {
    log_message(run, "Doing background scanning of attachments...\n");
    BackgroundResult result;
    const std::string vhtemp = run.run_dir + std::string(kVhtemp);
    for (Segment& s : msg.segments) {
        if (!passes_through(s)) continue;
        const std::string& shown = *s.display_name;
        (void)vhtemp_directory(run);
        const std::string target = platform::join_path(vhtemp, vhtemp_name(s.file, shown));
        const std::optional<Stamp> before = stamp_of(s.file);
        log_message(run, "Analyzing attachment %s\n", shown);
        if (!put_into_vhtemp(files, s.file, target)) {
            // Never counted as unchanged unseen: the foreground scan takes it.
            log_message(run, "Unable to copy %s into %s; it is scanned in the foreground.\n",
                        shown, vhtemp);
            continue;
        }
        const std::optional<Stamp> after = stamp_of(target);
        const bool moved_back = after && files.move(target, s.file).ok();
        // An attachment that came empty is not emptied by a scanner.
        const bool emptied = after && after->size == 0 && (!before || before->size > 0);
        if (!moved_back || emptied) {
            s.status = SegmentStatus::Removed;
            log_message(run, "Att : %s <Attachment Deleted or Renamed. Possibly Virus>\n\n", shown);
            result.code = kAvDeleted;
            (void)delete_file(s.file);
            (void)delete_file(target);
            msg.delete_mode = true;
        } else if (after != before) {
            s.status = SegmentStatus::Cleaned;
            log_message(run, "Att : %s <Attachments cleaned of Virus.>\n\n", shown);
            if (result.code == kAvClean) result.code = kAvCleaned;
        }
    }
    return result;
}

}  // namespace engine
