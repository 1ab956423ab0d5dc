#include "engine/attachments/outgoing_zip.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <span>

#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/attachments/sfx.h"
#include "engine/base/strings.h"
#include "engine/base/work_names.h"
#include "engine/attachments/zip_inventory.h"
#include "engine/attachments/zip_members.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace engine {

namespace {

constexpr std::string_view kSection = "ZipUnzip";
constexpr std::string_view kWorkFileExtension = ".ATT";
constexpr std::string_view kZipSuffix = ".ZIP";
constexpr std::string_view kSfxSuffix = ".EXE";
// zlib's default level, and the compression settings that name the fastest and the best.
constexpr int kDefaultLevel = -1;
constexpr long kFastestSetting = 9;
constexpr long kBestSetting = 1;
constexpr long kDefaultSetting = 6;
constexpr int kFastestLevel = 1;
constexpr int kBestLevel = 9;
constexpr std::uint64_t kKilobyte = 1024;

ZipRefusal refusal(std::string_view format, const LogValue& value = {}) {
    return {format_log_text(format, value)};
}

// The recipient's domain matches an item of the list: '@' and the item as the pattern, matched
// against the recipient from its '@' on.
bool domain_listed(std::string_view list, std::string_view from_at) {
    for (const std::string& item : list_items(list))
        if (match_pattern("@" + item, from_at)) return true;
    return false;
}

bool excluded_name(std::string_view list, const std::vector<std::string>& names) {
    for (const std::string& item : list_items(list))
        for (const std::string& name : names)
            if (match_pattern(item, name)) return true;
    return false;
}

bool is_packable(const Segment& s) {
    return s.is_attachment && s.status != SegmentStatus::Removed && s.type != SegmentType::TextPart &&
           !s.html && s.type < SegmentType::TnefHead && !s.tnef;
}

bool is_generic_or_nameless(const Segment& s) {
    return !s.display_name || s.display_name->empty() || has_extension(*s.display_name, ".ATT");
}

// An enclosed message (message/rfc822, message/global, ...) goes into the archive as the bytes
// it has in the mail, never as the split read it (under its own header fields).
bool is_enclosed_message(const Segment& s) { return s.media_type.starts_with("message/"); }

// The part header in front of a part, or nothing.
std::string_view part_header_of(SegmentList& segments, SegmentList::iterator it) {
    if (it == segments.begin() || std::prev(it)->type != SegmentType::PartHeader) return {};
    return std::prev(it)->text;
}

// The part ends where the next part of its own multipart begins (a delimiter or closing line
// of its boundary): an enclosed message the split cut into parts of their own does not.
bool ends_at_its_own_boundary(SegmentList& segments, SegmentList::iterator it) {
    const std::string_view own = first_line(part_header_of(segments, it));
    const auto next = std::next(it);
    if (own.empty() || next == segments.end()) return false;
    if (next->type != SegmentType::PartHeader && next->type != SegmentType::ClosingBoundary)
        return false;
    const std::string_view line = first_line(next->text);
    return line == own || line == std::string(own) + "--";
}

// Where a member's bytes come from: the part file the split decoded, or (for a part sent as it
// is, and an enclosed message) its stretch of the claimed file without the line end that belongs
// to the boundary line behind it, so that it holds exactly what a mail reader saves.
struct MemberSource {
    std::string path;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> stretch;  // offset, length
};

// The claimed file still is the message its segments were taken from.
bool stretches_trusted(MessageContext& msg) {
    const Segment* claimed = msg.segments.first_of(SegmentType::ClaimedFile);
    return claimed && claimed->as_split && file_stamp(claimed->file) == claimed->as_split &&
           stretches_in_order(msg.segments);
}

std::uint64_t line_end_before(const std::string& path, std::int64_t end, std::int64_t begin) {
    auto in = platform::TextStream::open(path, platform::TextStream::Mode::Read, true);
    const std::int64_t from = std::max(begin, end - 2);
    std::array<char, 2> last{};
    if (!in || end <= begin || !in->seek(from)) return 0;
    const std::size_t got = in->read(std::span<char>(last.data(), static_cast<std::size_t>(end - from)));
    const std::string_view tail(last.data(), got);
    if (tail.ends_with("\r\n")) return 2;
    return tail.ends_with('\n') ? 1 : 0;
}

std::optional<MemberSource> member_source(MessageContext& msg, SegmentList::iterator it,
                                          bool trusted) {
    const Segment& s = *it;
    const bool as_sent = is_enclosed_message(s) || s.kind == SegmentKind::Copy;
    if (!as_sent || s.type != SegmentType::PartBody) return MemberSource{s.file, std::nullopt};
    if (!trusted || s.source_begin < 0 || s.source_end < s.source_begin) {
        // Text sent as it is lies in the part file with its lines joined by CR LF.
        if (is_enclosed_message(s)) return std::nullopt;
        return MemberSource{s.file, std::nullopt};
    }
    const std::string& claimed = msg.segments.first_of(SegmentType::ClaimedFile)->file;
    const auto begin = static_cast<std::uint64_t>(s.source_begin);
    std::uint64_t length = static_cast<std::uint64_t>(s.source_end) - begin;
    const auto next = std::next(it);
    if (next != msg.segments.end() &&
        (next->type == SegmentType::PartHeader || next->type == SegmentType::ClosingBoundary))
        length -= line_end_before(claimed, s.source_end, s.source_begin);
    return MemberSource{claimed, std::pair{begin, length}};
}

// The packed segments' statuses as they were, put back unless the archive took their place.
class PackedMarks {
public:
    PackedMarks() = default;
    PackedMarks(const PackedMarks&) = delete;
    PackedMarks& operator=(const PackedMarks&) = delete;
    ~PackedMarks() {
        if (committed_) return;
        for (auto& [segment, status] : marked_) segment->status = status;
    }
    void mark(Segment& s) {
        marked_.emplace_back(&s, s.status);
        s.status = SegmentStatus::Removed;
    }
    void commit() { committed_ = true; }

private:
    std::vector<std::pair<Segment*, SegmentStatus>> marked_;
    bool committed_ = false;
};

struct ZipCloser {
    void operator()(void* file) const { zipClose(file, nullptr); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// The archive's files in the work directory.
struct ArchiveFiles {
    std::string footer;
    platform::UniqueFd footer_descriptor;  // the footer's reservation, until it is written
    std::string zip;
};

std::optional<ArchiveFiles> create_archive_files(RunContext& run,
                                                 ZipHandle& zip) {
    auto footer = reserve_work_file(run.names, run.work_dir, kWorkFileExtension);
    if (!footer) {
        log_message(run, "Unable to create Jov_footer file %s\n", footer.error().text);
        return std::nullopt;
    }
    auto path = append_random_name(run.names, run.work_dir, kWorkFileExtension);
    if (path) zip.reset(zipOpen64(path->c_str(), APPEND_STATUS_CREATE));
    if (!path || !zip) {
        log_message(run, "Unable to create ZIP file %s\n", path ? path.value() : path.error().text);
        return std::nullopt;
    }
    return ArchiveFiles{footer->path, std::move(footer->fd), path.value()};
}

bool write_footer(const RunContext& run, ArchiveFiles& files, const std::string& bytes) {
    auto out = platform::TextStream::adopt(std::move(files.footer_descriptor),
                                           platform::OwnPath(files.footer), true);
    if (out.write(bytes) && out.close()) return true;
    log_message(run, "Unable to create Jov_footer file %s\n", files.footer);
    return false;
}

// The self-extracting archive, or nothing when the plain zip is sent.
std::optional<std::string> self_extracting_archive(RunContext& run,
                                                   const std::optional<Stub>& stub,
                                                   const ArchiveFiles& files) {
    if (!stub) {
        log_message(run, "Unable to find JOV.EXE. Cannot make Self-extracting Archive!\n");
        return std::nullopt;
    }
    auto out = append_random_name(run.names, run.work_dir, kWorkFileExtension);
    if (out && make_self_extracting(stub->path, files.zip, files.footer, out.value())) return out.value();
    log_message(run, "Unable to make Self-extracting Archive %s!\n",
                out ? out.value() : out.error().text);
    return std::nullopt;
}

}  // namespace

long leading_number(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

int zip_level(long compression_method) {
    if (compression_method == 0 || compression_method == kDefaultSetting) return kDefaultLevel;
    if (compression_method == kFastestSetting) return kFastestLevel;
    if (compression_method == kBestSetting) return kBestLevel;
    if (compression_method > INT_MAX || compression_method < INT_MIN) return INT_MAX;
    return static_cast<int>(compression_method);
}

OutgoingZipSettings read_outgoing_zip_settings(const RunContext& run) {
    // The keys of one decision, read at one moment.
    const SettingsSnapshot settings(run);
    const auto key = [&settings](std::string_view name, std::string_view fallback = {}) {
        return settings.read(kSection, name, fallback);
    };
    OutgoingZipSettings s;
    s.compress = switch_on(key("CompressOutGoingAttachments"));
    s.do_not_compress_domains = key("DoNotCompressWhenSendingToDomains");
    s.compress_domains = key("CompressWhenSendingToDomains");
    s.size_above_kb = leading_number(key("CompressIfAttachmentsSizeTotalAbove"));
    s.compression_method = leading_number(key("CompressionMethod", "0"));
    s.excluded = key("DoNotCompressAttachmentsOfExtensions");
    if (!s.excluded.empty()) s.excluded += ",";
    s.excluded += key("PreDefinedExtensions");
    s.min_percentage = leading_number(key("MinCompressionPercentage", "0"));
    s.self_extracting = switch_on(key("SelfExtracting", "0"));
    return s;
}

OutgoingAttachments outgoing_attachments(const MessageContext& msg) {
    OutgoingAttachments a;
    std::uint64_t bytes = 0;
    for (const Segment& s : msg.segments) {
        if (!s.is_attachment) continue;
        if (auto size = file_exists_size(s.file)) bytes += *size;
        if (s.display_name) a.names.push_back(*s.display_name);
    }
    a.total_kb = bytes / kKilobyte;
    return a;
}

std::optional<ZipRefusal> outgoing_zip_refusal(const OutgoingZipSettings& settings,
                                               const MessageContext& msg,
                                               const OutgoingAttachments& attachments) {
    if (!settings.compress) return ZipRefusal{};
    // A signed or encrypted message is never packed; the report said so when it was found.
    if (msg.signed_mail) return ZipRefusal{};
    if (msg.nozip) return refusal("Not ZIPPING as subject has NO ZIP command.\n");
    if (msg.from_outside) return refusal("Not ZIPPING as Mail is from outside.\n");
    if (!msg.goes_outside) return refusal("Not ZIPPING as Mail is not to outside.\n");
    if (msg.zip_present) return refusal("Not ZIPPING as pre-compressed files are present!\n");
    const std::size_t at = msg.recipient.find('@');
    if (at == std::string::npos)
        return refusal("Not ZIPPING as to address %s does not have @.", msg.recipient);
    const std::string_view from_at = std::string_view(msg.recipient).substr(at);
    const std::string_view domain = from_at.substr(1);
    if (!settings.do_not_compress_domains.empty() &&
        domain_listed(settings.do_not_compress_domains, from_at))
        return refusal("Not ZIPPING as mails is being sent to %s.\n", domain);
    if (!settings.compress_domains.empty() && !domain_listed(settings.compress_domains, from_at))
        return refusal("Mails to %s are not to be zipped. So not Zipping.\n", domain);
    if (settings.size_above_kb != 0 &&
        static_cast<long double>(attachments.total_kb) < settings.size_above_kb)
        return refusal("Not ZIPPING as size of attachments lower than %d kb.\n",
                       settings.size_above_kb);
    if (excluded_name(settings.excluded, attachments.names))
        return refusal("Not ZIPPING as attachments in exclude_from_zip list!\n");
    return std::nullopt;
}

PlanOrRefusal plan_outgoing_zip(SegmentList& segments, bool self_extracting) {
    ZipPlan plan;
    for (auto it = segments.begin(); it != segments.end(); ++it) {
        const Segment& s = *it;
        if (!is_packable(s)) continue;
        if (is_generic_or_nameless(s)) {
            if (plan.members.empty()) continue;
            return {std::nullopt, refusal("Not compressing as blank or forwarded message found!\n")};
        }
        const std::string& name = *s.display_name;
        const std::string shown = printable_name(name);
        if (plan.members.empty()) {
            // The archive repeats the first packed part's boundary line; a uuencoded file or a
            // single body has none.
            if (it == segments.begin() || std::prev(it)->type != SegmentType::PartHeader ||
                first_line(std::prev(it)->text).empty())
                return {std::nullopt,
                        refusal("Not ZIPPING as attachment %s came as no MIME part.\n", shown)};
            plan.boundary = std::string(first_line(std::prev(it)->text));
            const std::string archive = name + std::string(self_extracting ? kSfxSuffix : kZipSuffix);
            if (!is_member_name_allowed(archive))
                return {std::nullopt,
                        refusal("Not ZIPPING as attachment name %s cannot stand in a zip.\n", shown)};
        }
        if (is_enclosed_message(s) && !ends_at_its_own_boundary(segments, it)) {
            if (plan.members.empty()) continue;
            return {std::nullopt, refusal("Not compressing as blank or forwarded message found!\n")};
        }
        std::string member = member_name(part_header_of(segments, it), name, s.file);
        if (!is_member_name_allowed(name) || !is_member_name_allowed(member))
            return {std::nullopt,
                    refusal("Not ZIPPING as attachment name %s cannot stand in a zip.\n", shown)};
        // Two members of one name would overwrite each other where the archive is unpacked.
        for (auto other : plan.members)
            if (platform::iequals(*other->display_name, name))
                return {std::nullopt, refusal("Not ZIPPING as two attachments are named %s.\n", shown)};
        plan.members.push_back(it);
        plan.member_names.push_back(std::move(member));
    }
    return {std::move(plan), {}};
}

std::optional<ZipRefusal> zip_not_worth_it(std::uint64_t packed_bytes, std::uint64_t zip_bytes,
                                           long min_percentage) {
    const std::uint64_t packed_kb = packed_bytes / kKilobyte;
    const std::uint64_t zip_kb = zip_bytes / kKilobyte;
    if (zip_kb >= packed_kb)
        return refusal("Not ZIPPING as zip file size is greater than original file size.\n");
    const std::uint64_t saved = (packed_kb - zip_kb) * 100 / packed_kb;
    if (static_cast<long double>(saved) < min_percentage)
        return refusal("Not ZIPPING as compression percentage lower than %d.\n", min_percentage);
    return std::nullopt;
}

bool zip_outgoing(RunContext& run, MessageContext& msg) {
    const OutgoingZipSettings settings = read_outgoing_zip_settings(run);
    const auto report = [&run](const ZipRefusal& r) {
        if (!r.report.empty()) log_message(run, "%s", r.report);
        return false;
    };
    if (auto refused = outgoing_zip_refusal(settings, msg, outgoing_attachments(msg)))
        return report(*refused);
    PlanOrRefusal planned = plan_outgoing_zip(msg.segments, settings.self_extracting);
    if (!planned.plan) return report(planned.refusal);
    const ZipPlan& plan = *planned.plan;
    if (plan.members.empty()) return false;

    ZipHandle zip;
    auto files = create_archive_files(run, zip);
    if (!files) return false;
    PackedMarks marks;
    std::uint64_t packed_bytes = 0;
    const int level = zip_level(settings.compression_method);
    const bool trusted = stretches_trusted(msg);
    for (std::size_t n = 0; n < plan.members.size(); ++n) {
        const auto member = plan.members[n];
        const std::string& name = plan.member_names[n];
        const std::optional<MemberSource> source = member_source(msg, member, trusted);
        if (!source) {
            log_message(run, "Not ZIPPING as attachment %s cannot be taken as it came.\n",
                        printable_name(*member->display_name));
            return false;
        }
        marks.mark(*member);
        log_message(run, "Adding %s to ZIP...\n", printable_name(*member->display_name));
        if (source->stretch) {
            packed_bytes += source->stretch->second;
            if (add_stretch_to_zip(run, source->path, source->stretch->first,
                                   source->stretch->second, name, zip.get(), level,
                                   file_dos_time(member->file).value_or(0)) != kZipOk)
                return false;
        } else {
            packed_bytes += file_exists_size(member->file).value_or(0);
            if (add_file_to_zip(run, member->file, name, zip.get(), level) != kZipOk) return false;
        }
    }
    if (zipClose(zip.release(), nullptr) != ZIP_OK) return false;
    const std::uint64_t zip_size = platform::file_size(files->zip).value_or(0);
    const std::optional<Stub> stub = find_stub(run);
    if (zip_size > UINT32_MAX ||
        !write_footer(run, *files,
                      archive_footer(plan.member_names, static_cast<std::uint32_t>(zip_size),
                                     stub ? std::optional(stub->size) : std::nullopt)))
        return false;
    if (auto refused = zip_not_worth_it(packed_bytes, zip_size, settings.min_percentage))
        return report(*refused);

    std::optional<std::string> sfx;
    if (settings.self_extracting) sfx = self_extracting_archive(run, stub, *files);
    const std::string archive_name =
        *plan.members.front()->display_name + std::string(sfx ? kSfxSuffix : kZipSuffix);
    // The name passed the member-name rule when the plan was made.
    const std::string header = *generated_part_header(plan.boundary, archive_name);
    msg.segments.set_cursor(plan.members.front());
    insert_segment_after(msg, header, SegmentType::PartHeader, SegmentKind::Copy, false,
                         std::nullopt);
    insert_segment_after(msg, sfx ? *sfx : files->zip, SegmentType::PartBody, SegmentKind::Base64,
                         true, archive_name);
    marks.commit();
    return true;
}

}  // namespace engine
