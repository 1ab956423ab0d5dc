// Reserved attachments: attachments whose names are on [General] AttachmentsNotAllowed are
// deleted from the message, and mail with attachments of the types on
// AttachmentsOfTypesForwardToAdmin goes to the administrator. Both act in queue mode only and
// only on segments with the scan flag that are still present.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/run_context.h"

namespace engine {

// What a rule over the attachments did: whether it took any, and what it decided for the message.
struct RuleOutcome {
    bool applied = false;
    MessageFate fate{};
};

// Pipeline, after the inventory: every attachment whose display name matches an item is marked
// removed and its part file deleted. Applied when at least one was; then an archive copy is to be
// deleted, and any other message gets the AttachmentRemovedWarningToAdmin, ...ToSender and
// ...ToRecipient warnings, in this order.
RuleOutcome remove_reserved_attachments(RunContext& run, MessageContext& msg,
                                        ScanMode mode);

// Pipeline, beside the removal: the named parts the second view decoded (second_view.h, each
// with the display names of its every form, and where the header fields that name it begin in
// the claimed file) that an item forbids in some form and that no attachment of the split
// carries under one of those names (in any of its own forms) with those fields in what its
// removal takes, so that the removal could not take them. Queue mode only; each is logged.
std::vector<std::string> names_forbidden_only_in_second_view(
    RunContext& run, const MessageContext& msg, std::span<const std::vector<std::string>> names,
    std::span<const std::vector<std::int64_t>> name_fields, ScanMode mode);

// A message quarantined whole for names forbidden only in the second view: each name joins the
// list of removed attachments (a segment of no part file) and AttachmentRemovedWarningToAdmin
// alone goes out; the sender and the recipient get nothing of it. Returns what the warning
// decided for the message.
MessageFate warn_admin_of_forbidden_names(RunContext& run, MessageContext& msg,
                                          std::span<const std::string> names);

// Pipeline, last rule: for each item the first attachment that matches it is marked. When any
// was, an archive copy is to be deleted; any other message gets
// ReservedAttachmentWarningToAdmin, and ReservedAttachmentWarningToRecipient when the recipient
// is warned. The caller sets content_mark to ForwardToAdmin first, so that a template that
// encloses the message has it deleted once the warning was delivered. Returns what it decided.
MessageFate forward_reserved_attachments(RunContext& run, MessageContext& msg,
                                         ScanMode mode);

}  // namespace engine
