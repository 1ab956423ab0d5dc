// The TNEF splitter: a TNEF file (winmail.dat) is cut into pieces so that the data of every
// attachment inside it is scanned as a file of its own, and everything around the data is kept
// byte for byte. When the message is rebuilt the file is written anew from its pieces, without
// the attachments that were removed and with the cleaned data of those that were cleaned.
//
// Pieces, each a work file <work dir>/<digits>.ATT and a segment of the TNEF file:
//   10  the file up to its first attachment attribute
//   11  an attachment's attributes up to the length field of its data
//   12  the data (value set, the attachment's title as display name)
//   13  the data's checksum and the attachment's attributes behind its data
//   14  the rest of the file after the last attachment
// The length field of the data lies in no piece: the rebuild writes it from the size of piece
// 12. An attachment's range runs from its attAttachRendData to the next one (or to a message
// attribute, or to the end), so that removing one attachment never hands its properties, which
// writers put behind the data, to its neighbour.
//
// Every length field is outside input: data is skipped by seeking and copied through a fixed
// buffer, never allocated by a length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine::tnef {

// The first four bytes of a TNEF file, read as a little-endian number.
inline constexpr std::uint32_t kSignature = 0x223E9F78;
// Attribute levels.
inline constexpr std::uint8_t kMessageLevel = 1;
inline constexpr std::uint8_t kAttachmentLevel = 2;
// Attribute IDs the splitter acts on: type in the high 16 bits, attribute in the low.
inline constexpr std::uint32_t kAttachRendData = 0x00069002;
inline constexpr std::uint32_t kAttachTitle = 0x00018010;
inline constexpr std::uint32_t kAttachData = 0x0006800F;
inline constexpr std::uint32_t kSubject = 0x00018004;
// Attribute types whose data is counted in bytes, 16-bit words and 32-bit words.
inline constexpr std::uint32_t kTypeBytes = 6;
inline constexpr std::uint32_t kTypeWords = 7;
inline constexpr std::uint32_t kTypeLongs = 8;
// Characters of a title that are kept.
inline constexpr std::size_t kTitleChars = 259;
// Characters of the subject that are reported.
inline constexpr std::size_t kSubjectChars = 399;

// One piece: a byte range of the TNEF file.
struct Piece {
    SegmentType type = SegmentType::TnefHead;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string title;  // of a data piece: the attachment's display name ("" before any title)
};

// One report line, in the order the file gives it.
struct Note {
    std::string_view format;
    std::string value;
};

using LayoutItem = std::variant<Piece, Note>;

// What a TNEF file holds, as the splitter reads it: its pieces (none when no attachment was
// found) and its report lines, in file order.
std::vector<LayoutItem> read_layout(int fd, std::uint64_t size);

// A title as a display name: control characters dropped, cut at 259 characters, trailing blanks
// and dots dropped, and then the display-name rule (the file-name part, lower-cased).
std::string title_display_name(std::string_view title);

// Splits the TNEF file into pieces in `run.work_dir` and appends their segments behind the last
// segment. All or nothing: when a piece file cannot be made, no segment is appended and the file
// stays one ordinary attachment. True when pieces were appended.
bool split_tnef(RunContext& run, MessageContext& msg, std::string_view file);

// Writes the TNEF file of the segment `file` (a part body, or a uuencoded file with its name
// segment) anew under its own path from the pieces that follow it: an attachment whose data
// piece is removed or empty is left out, a cleaned one gets the checksum of its cleaned data.
// The new file is written beside it and moved into place only when it is whole; a file without
// pieces stays as it is.
platform::Status rebuild_tnef(RunContext& run, const SegmentList& segments,
                              SegmentList::const_iterator file);

}  // namespace engine::tnef
