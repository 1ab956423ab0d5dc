// The outgoing zip: for mail that leaves the local domains, the attachments of a message are
// packed into one zip archive (or a self-extracting one) that takes their place. The decision is
// made first, from the settings and the message alone; then the archive is built, and given up
// when it is not worth it. Whatever stops the packing leaves the message as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// [ZipUnzip] keys of the outgoing zip; numbers as the decimal number their text begins with.
struct OutgoingZipSettings {
    bool compress = false;                       // CompressOutGoingAttachments
    std::string do_not_compress_domains;         // DoNotCompressWhenSendingToDomains
    std::string compress_domains;                // CompressWhenSendingToDomains
    long size_above_kb = 0;                      // CompressIfAttachmentsSizeTotalAbove
    long compression_method = 0;                 // CompressionMethod
    std::string excluded;  // DoNotCompressAttachmentsOfExtensions, ',', PreDefinedExtensions
    long min_percentage = 0;                     // MinCompressionPercentage
    bool self_extracting = false;                // SelfExtracting
};
OutgoingZipSettings read_outgoing_zip_settings(const RunContext& run);

// The number a setting's text begins with: leading blanks, a sign, digits; 0 without digits.
long leading_number(std::string_view text);

// The zlib level of a compression setting: 0 and 6 the default level, 9 the fastest, 1 the best,
// any other number as it is.
int zip_level(long compression_method);

// Why a message is not packed. An empty report: packing is off, which is said nowhere.
struct ZipRefusal {
    std::string report;
};

// What the decision reads of a message besides its flags.
struct OutgoingAttachments {
    std::uint64_t total_kb = 0;       // part files of the attachments (value set) that exist
    std::vector<std::string> names;   // display names of the segments whose value is set
};
OutgoingAttachments outgoing_attachments(const MessageContext& msg);

// The first reason, in the order they are checked, not to pack the message; nothing when its
// attachments may be packed.
std::optional<ZipRefusal> outgoing_zip_refusal(const OutgoingZipSettings& settings,
                                               const MessageContext& msg,
                                               const OutgoingAttachments& attachments);

// The segments that are packed, in message order, and the boundary line of the first one's part
// header, or why the message cannot be packed. No members at all is no refusal.
struct ZipPlan {
    std::vector<SegmentList::iterator> members;
    // Each member's name in the archive (member_name): the attachment's name as sent, UTF-8.
    std::vector<std::string> member_names;
    std::string boundary;
};
struct PlanOrRefusal {
    std::optional<ZipPlan> plan;
    ZipRefusal refusal;
};
PlanOrRefusal plan_outgoing_zip(SegmentList& segments, bool self_extracting);

// Why a finished zip is not worth sending in place of the attachments; nothing when it is.
std::optional<ZipRefusal> zip_not_worth_it(std::uint64_t packed_bytes, std::uint64_t zip_bytes,
                                           long min_percentage);

// Packs the message's attachments when the settings and the message allow it: the packed
// segments get status removed and the archive, behind a generated part header, takes the place
// of the first. True when the archive is in place; the caller then adds the disclaimer and
// rebuilds the message. On every other return the segment list is as it was.
bool zip_outgoing(RunContext& run, MessageContext& msg);

}  // namespace engine
