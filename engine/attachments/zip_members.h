// Zip members: the engine's wrappers over the zip library (minizip on zlib). A zip attachment is
// unpacked into a fresh directory all or nothing: every member is checked before the first byte
// is written, the bytes actually inflated are counted against the message's budget, and on any
// refusal or error the files already written are removed again. The outgoing archive is written
// member by member through add_file_to_zip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unzip.h>
#include <zip.h>

#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// Bytes of a member name; a longer name is refused (the zip library's name buffer held 255).
inline constexpr std::size_t kMemberNameBytes = 255;
// Zips unpacked inside zips: a member that lies this deep stays packed, so a zip that holds
// itself cannot loop.
inline constexpr int kMaxZipDepth = 4;
// Bytes inflated from the zips of one message, counted as they come out of the inflater; past it
// the zip at hand stays whole.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{256} << 20;
// Members unpacked from the zips of one message.
inline constexpr int kMaxUnpackedMembers = 1000;
// Bytes of the buffer through which a member is inflated into its file.
inline constexpr std::size_t kExtractBuffer = 64 * 1024;
// Bytes add_file_to_zip reads at a time, and the smaller sizes it tries without that much memory.
inline constexpr std::size_t kAddBuffer = 25600;
inline constexpr std::size_t kAddBufferStep = 10240;

// Result of the zip wrappers: 0, the zip library's error code, or kZipRefused.
inline constexpr int kZipOk = 0;
inline constexpr int kZipRefused = 1;

struct UnzCloser {
    void operator()(void* file) const { unzClose(file); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// A member name the engine will use as a file name and put into a part header: not empty, not
// "." or "..", at most 255 bytes, without '/', '\', ':', a double quote or a control character,
// and not ending in a dot or a blank.
bool is_member_name_allowed(std::string_view name);

// A name from outside as it may stand in a report line: control bytes shown as '?'.
std::string printable_name(std::string_view name);

// The name a packed attachment gets in the archive: the name the mail gives it in
// `part_header` (the disposition's filename, else the type's name), read as UTF-8 text with
// its case and shaped as its display name is (cut at '/', '\' and ':', without control
// characters, direction marks and the blanks and dots a file system drops from its end, inner
// dots as '_'). Where that reading does not give `display_name`, the display name itself (as
// UTF-8).
std::string member_name(std::string_view part_header, std::string_view display_name,
                        std::string_view part_file);

// The text up to its first LF (without it).
std::string_view first_line(std::string_view text);

// The part header the engine writes in front of a part it made itself: the boundary line, then
// the application/octet-stream, base64 and attachment lines naming `file_name`, each line ended
// by LF. Nothing when the name fails is_member_name_allowed or the boundary line is empty.
std::optional<std::string> generated_part_header(std::string_view boundary_line,
                                                 std::string_view file_name);

// What one message may still unpack.
struct UnzipBudget {
    std::uint64_t bytes_left = kMaxUnpackedBytes;
    int members_left = kMaxUnpackedMembers;
};

// Unpacks every member of the zip into `directory` (which must exist and be empty). 0 when every
// member was written; otherwise the error or refusal of the member that stopped it, reported, and
// no file of this zip is left in the directory. The bytes inflated are taken from the budget
// either way; the members only when the zip was unpacked.
int unzip_to_dir(const RunContext& run, std::string_view zip_path, std::string_view directory,
                 UnzipBudget& budget);

// Adds the file as a new member `name` of the open archive, deflated at `level` (stored at level
// 0) and dated with the file's last-write time. A name outside ASCII is taken as UTF-8 and
// flagged so (general-purpose bit 11). 0 on success; otherwise reported.
int add_file_to_zip(const RunContext& run, std::string_view path, std::string_view name,
                    zipFile archive, int level);
// The same for the `length` bytes of a file from `offset` on (a stretch of the claimed message),
// dated `dos_time`.
int add_stretch_to_zip(const RunContext& run, std::string_view path, std::uint64_t offset,
                       std::uint64_t length, std::string_view name, zipFile archive, int level,
                       std::uint32_t dos_time);

// The file's last-write time in local time as a DOS date (high 16 bits) and time; nothing when
// the file is not found.
std::optional<std::uint32_t> file_dos_time(std::string_view path);

// Sets the file's last-write time to the DOS date and time, taken as local time (the last access
// time stays).
platform::Status set_file_dos_time(std::string_view path, std::uint32_t dos_time);

}  // namespace engine
