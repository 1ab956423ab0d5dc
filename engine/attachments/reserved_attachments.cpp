#include "engine/attachments/reserved_attachments.h"

#include <algorithm>
#include <optional>

#include "engine/header/address_rules.h"
#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "engine/mail/warnings.h"
#include "platform/names.h"

namespace engine {

namespace {

bool takes_part(const Segment& s) { return s.is_attachment && s.status != SegmentStatus::Removed; }

// The form of the segment's name that the item matches (its display name first), or nothing.
std::optional<std::string_view> matching_name(std::string_view item, const Segment& s) {
    if (!s.display_name) return std::nullopt;
    if (match_pattern(item, *s.display_name)) return *s.display_name;
    for (const std::string& form : s.name_forms)
        if (match_pattern(item, form)) return form;
    return std::nullopt;
}

bool matches(std::string_view item, const Segment& s) { return matching_name(item, s).has_value(); }

bool has_name(const Segment& s, std::string_view name) {
    return (s.display_name && *s.display_name == name) ||
           std::find(s.name_forms.begin(), s.name_forms.end(), name) != s.name_forms.end();
}

// Only a part file of the work directory is deleted, whatever else a segment names; one that
// cannot be deleted goes with the message's clean-up.
void delete_part_file(std::string_view work_dir, const std::string& path) {
    const std::string dir(work_dir);
    if (path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/' &&
        path.find('/', dir.size() + 1) == std::string::npos &&
        platform::iequals(std::string_view(path).substr(path.size() - 4), ".ATT"))
        (void)delete_work_file(path);
}

}  // namespace

RuleOutcome remove_reserved_attachments(RunContext& run, MessageContext& msg,
                                        ScanMode mode) {
    RuleOutcome removed;
    if (mode != ScanMode::Queue) return removed;
    for (const std::string& item : rule_items(run, "AttachmentsNotAllowed", kAttachmentItem)) {
        for (Segment& s : msg.segments) {
            if (!takes_part(s) || !matches(item, s)) continue;
            log_message(run, "Reserved Attachment <%s>. Deleting!\n", *matching_name(item, s));
            s.status = SegmentStatus::Removed;
            delete_part_file(run.work_dir, s.file);
            removed.applied = true;
        }
    }
    if (!removed.applied) return removed;
    if (msg.archive_copy) {
        removed.fate.delete_whole();
        return removed;
    }
    note_warning(removed.fate,
                 warn_party(run, msg, "AttachmentRemovedWarningToAdmin", Party::Admin));
    note_warning(removed.fate,
                 warn_party(run, msg, "AttachmentRemovedWarningToSender", Party::Sender));
    note_warning(removed.fate,
                 warn_party(run, msg, "AttachmentRemovedWarningToRecipient", Party::Recipient));
    return removed;
}

std::vector<std::string> names_forbidden_only_in_second_view(
    RunContext& run, const MessageContext& msg, std::span<const std::vector<std::string>> names,
    std::span<const std::vector<std::int64_t>> name_fields, ScanMode mode) {
    std::vector<std::string> forbidden;
    if (mode != ScanMode::Queue || names.empty()) return forbidden;
    const std::vector<std::string> items = rule_items(run, "AttachmentsNotAllowed", kAttachmentItem);
    if (items.empty()) return forbidden;
    // Each attachment of the split stands for one named part of the second view, with the
    // stretch of the claimed file its removal takes: its own and that of the part header in
    // front of it, which goes with it; the message's own body takes its content fields along.
    struct SplitPart {
        const Segment* segment;
        std::vector<std::pair<std::int64_t, std::int64_t>> removed;
    };
    std::vector<SplitPart> split_parts;
    const Segment* header = nullptr;
    const Segment* before = nullptr;
    for (const Segment& s : msg.segments) {
        if (!header && s.type == SegmentType::Header) header = &s;
        if (s.is_attachment && s.display_name) {
            SplitPart part{&s, {}};
            std::int64_t begin = s.source_begin;
            if (before && before->type == SegmentType::PartHeader && before->source_begin >= 0)
                begin = before->source_begin;
            if (begin >= 0) part.removed.emplace_back(begin, s.source_end);
            if (header && s.file == msg.body_file && header->source_begin >= 0)
                part.removed.emplace_back(header->source_begin, header->source_end);
            split_parts.push_back(std::move(part));
        }
        before = &s;
    }
    for (std::size_t n = 0; n < names.size(); ++n) {
        const std::vector<std::string>& forms = names[n];
        const std::span<const std::int64_t> fields =
            n < name_fields.size() ? std::span<const std::int64_t>(name_fields[n])
                                   : std::span<const std::int64_t>();
        std::vector<std::string_view> matched;
        for (const std::string& name : forms)
            if (std::any_of(items.begin(), items.end(),
                            [&](const std::string& item) { return match_pattern(item, name); }))
                matched.push_back(name);
        if (matched.empty()) continue;
        const auto takes_fields = [&](const SplitPart& part) {
            return std::all_of(fields.begin(), fields.end(), [&](std::int64_t at) {
                return std::any_of(part.removed.begin(), part.removed.end(), [&](const auto& r) {
                    return r.first <= at && at < r.second;
                });
            });
        };
        auto carried = std::find_if(split_parts.begin(), split_parts.end(), [&](const SplitPart& p) {
            return p.segment && takes_fields(p) &&
                   std::any_of(matched.begin(), matched.end(),
                               [&](std::string_view name) { return has_name(*p.segment, name); });
        });
        if (carried != split_parts.end()) {
            carried->segment = nullptr;
            continue;
        }
        log_message(run, "Reserved Attachment <%s> is seen only by the second view.\n",
                    matched.front());
        forbidden.emplace_back(matched.front());
    }
    return forbidden;
}

MessageFate warn_admin_of_forbidden_names(RunContext& run, MessageContext& msg,
                                          std::span<const std::string> names) {
    for (const std::string& name : names) {
        Segment listed;
        listed.text.clear();
        listed.type = SegmentType::PartHeader;
        listed.display_name = name;
        listed.status = SegmentStatus::Removed;
        msg.segments.append(std::move(listed));
    }
    MessageFate decided;
    note_warning(decided, warn_party(run, msg, "AttachmentRemovedWarningToAdmin", Party::Admin));
    return decided;
}

MessageFate forward_reserved_attachments(RunContext& run, MessageContext& msg,
                                         ScanMode mode) {
    MessageFate decided;
    if (mode != ScanMode::Queue) return decided;
    bool marked = false;
    for (const std::string& item :
         rule_items(run, "AttachmentsOfTypesForwardToAdmin", kAttachmentItem)) {
        for (Segment& s : msg.segments) {
            if (!takes_part(s) || !matches(item, s)) continue;
            log_message(run, "Reserved Attachment <%s>. eMail Forwarded to Admin!\n",
                        *s.display_name);
            s.status = SegmentStatus::Removed;
            marked = true;
            break;
        }
    }
    if (!marked) return decided;
    if (msg.archive_copy) {
        decided.delete_whole();
        return decided;
    }
    note_warning(decided, warn_party(run, msg, "ReservedAttachmentWarningToAdmin", Party::Admin));
    if (recipient_is_warned(run, msg))
        note_warning(decided, warn_party(run, msg, "ReservedAttachmentWarningToRecipient",
                                         Party::Recipient));
    return decided;
}

}  // namespace engine
