// Reserved attachments: attachments whose names are on [General] AttachmentsNotAllowed are
// deleted from the message, and mail with attachments of the types on
// AttachmentsOfTypesForwardToAdmin goes to the administrator. Both act in queue mode only and
// only on segments with the scan flag that are still present.
#pragma once

#include <string_view>

#include "engine/message_context.h"
#include "engine/queue_pass.h"
#include "engine/run_context.h"

namespace engine {

// Pipeline, after the inventory: every attachment whose display name matches an item is marked
// removed and its part file deleted. True when at least one was; then an archive copy is marked
// for deletion, and any other message gets the AttachmentRemovedWarningToAdmin, ...ToSender and
// ...ToRecipient warnings, in this order.
bool remove_reserved_attachments(RunContext& run, MessageContext& msg, std::string_view work_dir,
                                 ScanMode mode);

// Pipeline, last rule: for each item the first attachment that matches it is marked. When any
// was, an archive copy is marked for deletion; any other message gets
// ReservedAttachmentWarningToAdmin, and ReservedAttachmentWarningToRecipient when the recipient
// is warned. The caller sets content_mark to ForwardToAdmin first, so that a template that
// encloses the message marks it for deletion once the warning was delivered.
void forward_reserved_attachments(RunContext& run, MessageContext& msg, std::string_view work_dir,
                                  ScanMode mode);

}  // namespace engine
