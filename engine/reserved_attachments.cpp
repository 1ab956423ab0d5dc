#include "engine/reserved_attachments.h"

#include <algorithm>
#include <unordered_map>

#include "engine/address_rules.h"
#include "engine/paths.h"
#include "engine/report_log.h"
#include "engine/strings.h"
#include "engine/warnings.h"
#include "platform/names.h"

namespace engine {

namespace {

bool takes_part(const Segment& s) { return s.value && s.status != SegmentStatus::Removed; }

bool matches(std::string_view item, const Segment& s) {
    return s.display_name && match_pattern(item, *s.display_name);
}

// Only a part file of the work directory is deleted, whatever else a segment names; one that
// cannot be deleted goes with the message's clean-up.
void delete_part_file(std::string_view work_dir, const std::string& path) {
    const std::string dir(work_dir);
    if (path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/' &&
        path.find('/', dir.size() + 1) == std::string::npos &&
        platform::iequals(std::string_view(path).substr(path.size() - 4), ".ATT"))
        (void)delete_file(path);
}

}  // namespace

bool remove_reserved_attachments(RunContext& run, MessageContext& msg, std::string_view work_dir,
                                 ScanMode mode) {
    if (mode != ScanMode::Queue) return false;
    bool removed = false;
    for (const std::string& item : rule_items(run, "AttachmentsNotAllowed", kAttachmentItem)) {
        for (Segment& s : msg.segments) {
            if (!takes_part(s) || !matches(item, s)) continue;
            log_message(run, "Reserved Attachment <%s>. Deleting!\n", *s.display_name);
            s.status = SegmentStatus::Removed;
            delete_part_file(work_dir, s.path);
            removed = true;
        }
    }
    if (!removed) return false;
    if (msg.archive_copy) {
        msg.delete_message = true;
        return true;
    }
    warn_party(run, msg, work_dir, "AttachmentRemovedWarningToAdmin", Party::Admin);
    warn_party(run, msg, work_dir, "AttachmentRemovedWarningToSender", Party::Sender);
    warn_party(run, msg, work_dir, "AttachmentRemovedWarningToRecipient", Party::Recipient);
    return true;
}

std::vector<std::string> names_forbidden_only_in_second_view(RunContext& run,
                                                             const MessageContext& msg,
                                                             std::span<const std::string> names,
                                                             ScanMode mode) {
    std::vector<std::string> forbidden;
    if (mode != ScanMode::Queue || names.empty()) return forbidden;
    const std::vector<std::string> items = rule_items(run, "AttachmentsNotAllowed", kAttachmentItem);
    if (items.empty()) return forbidden;
    // The split's attachments by display name, each standing for one name of the second view.
    std::unordered_map<std::string, int> split_names;
    for (const Segment& s : msg.segments)
        if (s.value && s.display_name) ++split_names[*s.display_name];
    for (const std::string& name : names) {
        const bool matched = std::any_of(items.begin(), items.end(), [&](const std::string& item) {
            return match_pattern(item, name);
        });
        if (!matched) continue;
        if (auto found = split_names.find(name); found != split_names.end() && found->second > 0) {
            --found->second;
            continue;
        }
        log_message(run, "Reserved Attachment <%s> is seen only by the second view.\n", name);
        forbidden.push_back(name);
    }
    return forbidden;
}

void warn_admin_of_forbidden_names(RunContext& run, MessageContext& msg, std::string_view work_dir,
                                   std::span<const std::string> names) {
    for (const std::string& name : names) {
        Segment listed;
        listed.path.clear();
        listed.type = SegmentType::PartHeader;
        listed.display_name = name;
        listed.status = SegmentStatus::Removed;
        msg.segments.append(std::move(listed), msg.line_position);
    }
    warn_party(run, msg, work_dir, "AttachmentRemovedWarningToAdmin", Party::Admin);
}

void forward_reserved_attachments(RunContext& run, MessageContext& msg, std::string_view work_dir,
                                  ScanMode mode) {
    if (mode != ScanMode::Queue) return;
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
    if (!marked) return;
    if (msg.archive_copy) {
        msg.delete_message = true;
        return;
    }
    warn_party(run, msg, work_dir, "ReservedAttachmentWarningToAdmin", Party::Admin);
    if (recipient_is_warned(run, msg))
        warn_party(run, msg, work_dir, "ReservedAttachmentWarningToRecipient", Party::Recipient);
}

}  // namespace engine
