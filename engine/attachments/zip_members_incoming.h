// Incoming zips: for mail that stays inside the local domains, every zip attachment that came as
// a MIME part is replaced by its members, each a new base64 part behind a part header of the
// engine's own, so that the scan and the attachment rules see the files one by one. Zips inside
// zips are unpacked in turn, down to kMaxZipDepth; the members and bytes one message may unpack
// are capped. A zip that cannot be unpacked whole stays in the message as it came.
#pragma once

#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "engine/attachments/zip_members.h"

namespace engine {

// [ZipUnzip] switches of the incoming zips.
struct IncomingZipSettings {
    bool uncompress_incoming = false;  // UncompressIncomingZIP, default "0"
    bool uncompress_local = true;      // UncompressLocalMails, default "1"
};
IncomingZipSettings read_incoming_zip_settings(const RunContext& run);

// The message's zips are unpacked: one is present, the mail does not go outside, it comes from
// outside or local mail is unpacked too, and unpacking is on.
bool may_unzip_incoming(const MessageContext& msg, const IncomingZipSettings& settings);

// An attachment named ".ZIP" that came as a MIME part: a part body behind a part header, still
// present. A TNEF piece, a uuencoded file or a single body has no part header to repeat.
bool is_mime_zip(const SegmentList& segments, SegmentList::const_iterator at);

// Unpacks the zip of the segment `zip` and inserts its members behind it: for each, the
// generated part header (with the boundary line of the zip's own part header) and the member's
// part file <work dir>/<digits>.ATT (base64, value 1, the member's name as display name). The
// zip's segment then has status removed and no display name, and its part file is deleted. All or
// nothing: when any member cannot be unpacked or moved into the work directory, nothing is
// inserted and the zip stays whole. Returns the inserted part segments, in message order.
std::vector<SegmentList::iterator> insert_zip_members(RunContext& run, MessageContext& msg,
                                                      SegmentList::iterator zip,
                                                      UnzipBudget& budget);

// Reads the settings and, when may_unzip_incoming, walks the segment list and replaces every
// MIME zip by its members, the members' own zips too (a member lies one level deeper than its
// zip). Sets `rebuild_requested` and counts the members in `attachment_count`.
void unzip_incoming(RunContext& run, MessageContext& msg,
                    UnzipBudget budget = {});

}  // namespace engine
