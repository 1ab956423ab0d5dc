#include "engine/attachments/zip_members_incoming.h"

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "engine/base/work_names.h"
#include "engine/attachments/zip_inventory.h"
#include "platform/files.h"

namespace engine {

namespace {

constexpr std::string_view kSection = "ZipUnzip";
constexpr std::string_view kZipExtension = ".ZIP";
constexpr std::string_view kPartFileExtension = ".ATT";

bool is_zip_attachment(const Segment& s) {
    return s.is_attachment && s.display_name && has_extension(*s.display_name, kZipExtension);
}

// The unpack directory of one zip, emptied and removed when the unpacking is over.
class UnpackDirectory {
public:
    explicit UnpackDirectory(std::string path) : path_(std::move(path)) {}
    UnpackDirectory(const UnpackDirectory&) = delete;
    UnpackDirectory& operator=(const UnpackDirectory&) = delete;
    ~UnpackDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A member moved into the work directory: its part file and the name it came under.
struct MovedMember {
    std::string part_file;
    std::string name;
};

// Moves every file of the unpack directory to a new part file; all or none.
std::optional<std::vector<MovedMember>> move_members(RunContext& run, const UnpackDirectory& dir) {
    std::vector<MovedMember> moved;
    const auto drop_moved = [&moved] {
        for (const MovedMember& m : moved) (void)delete_work_file(m.part_file);
    };
    // Every name the archive gave, also those the platform layer keeps for itself elsewhere
    // (".vhattr"): a member the listing hid would be dropped from the message unscanned.
    auto listed = platform::list_directory(dir.path(), "*", true);
    if (!listed) {
        log_message(run, "Error listing the unzipped files in %s: %s!\n", dir.path(),
                    listed.error().text);
        return std::nullopt;
    }
    for (const platform::DirEntry& entry : listed.value()) {
        if (entry.is_directory) continue;
        const std::string from = platform::join_path(dir.path(), entry.name);
        auto part = append_random_name(run.names, run.work_dir, kPartFileExtension);
        if (!part || !move_file(from, part.value())) {
            log_message(run, "Error moving file %s to %s!\n", from,
                        part ? part.value() : run.work_dir);
            if (part) (void)delete_work_file(part.value());
            drop_moved();
            return std::nullopt;
        }
        moved.push_back({std::move(part.value()), entry.name});
    }
    return moved;
}

}  // namespace

IncomingZipSettings read_incoming_zip_settings(const RunContext& run) {
    IncomingZipSettings s;
    const SettingsSnapshot settings(run);
    s.uncompress_incoming = switch_on(settings.read(kSection, "UncompressIncomingZIP", "0"));
    s.uncompress_local = switch_on(settings.read(kSection, "UncompressLocalMails", "1"));
    return s;
}

bool may_unzip_incoming(const MessageContext& msg, const IncomingZipSettings& settings) {
    return msg.zip_present && !msg.goes_outside && (msg.from_outside || settings.uncompress_local) &&
           settings.uncompress_incoming;
}

bool is_mime_zip(const SegmentList& segments, SegmentList::const_iterator at) {
    if (at == segments.begin() || at == segments.end()) return false;
    const Segment& zip = *at;
    const Segment& before = *std::prev(at);
    return is_zip_attachment(zip) && zip.type == SegmentType::PartBody &&
           zip.status != SegmentStatus::Removed && !zip.tnef &&
           before.type == SegmentType::PartHeader && !first_line(before.text).empty();
}

std::vector<SegmentList::iterator> insert_zip_members(RunContext& run, MessageContext& msg,
                                                      SegmentList::iterator zip,
                                                      UnzipBudget& budget) {
    std::vector<SegmentList::iterator> inserted;
    if (!is_mime_zip(msg.segments, zip)) return inserted;
    auto made = make_random_directory(run.names, run.work_dir);
    if (!made) {
        log_message(run, "Unable to create directory for Unzip %s\n", run.work_dir);
        return inserted;
    }
    const UnpackDirectory dir(std::move(made.value()));
    if (unzip_to_dir(run, zip->file, dir.path(), budget) != kZipOk) return inserted;

    const std::string boundary(first_line(std::prev(zip)->text));
    auto members = move_members(run, dir);
    if (!members || members->empty()) return inserted;
    std::vector<std::string> headers;
    for (const MovedMember& m : *members) {
        auto header = generated_part_header(boundary, m.name);
        if (!header) {
            for (const MovedMember& drop : *members) (void)delete_work_file(drop.part_file);
            return inserted;
        }
        headers.push_back(std::move(*header));
    }

    zip->status = SegmentStatus::Removed;
    zip->display_name.reset();
    msg.segments.set_cursor(zip);
    for (std::size_t i = 0; i < members->size(); ++i) {
        const MovedMember& m = (*members)[i];
        insert_segment_after(msg, headers[i], SegmentType::PartHeader, SegmentKind::Copy, false,
                             std::nullopt);
        insert_segment_after(msg, m.part_file, SegmentType::PartBody, SegmentKind::Base64, true,
                             m.name);
        inserted.push_back(msg.segments.cursor());
    }
    msg.rebuild_requested = true;
    msg.attachment_count += static_cast<int>(members->size());
    (void)delete_work_file(zip->file);
    return inserted;
}

void unzip_incoming(RunContext& run, MessageContext& msg,
                    UnzipBudget budget) {
    if (!may_unzip_incoming(msg, read_incoming_zip_settings(run))) return;
    // How deep each unpacked member lies; the message's own attachments lie at depth 0.
    std::unordered_map<const Segment*, int> depth_of;
    for (auto it = msg.segments.begin(); it != msg.segments.end(); ++it) {
        if (!is_zip_attachment(*it)) continue;
        const std::string shown = printable_name(*it->display_name);
        if (!is_mime_zip(msg.segments, it)) {
            log_message(run, "UNZIP: %s came as no MIME part and stays packed.\n", shown);
            continue;
        }
        const auto found = depth_of.find(&*it);
        const int depth = found == depth_of.end() ? 0 : found->second;
        if (depth >= kMaxZipDepth) {
            log_message(run, "UNZIP: %s lies %d zips deep and stays packed.\n", shown, depth);
            continue;
        }
        for (auto member : insert_zip_members(run, msg, it, budget))
            depth_of[&*member] = depth + 1;
    }
}

}  // namespace engine
