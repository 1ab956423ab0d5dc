// The antivirus engine's answer is checked against what it did to the work files, never taken on
// its word. Before a start every regular file of the work directory is noted with its size and a
// checksum of its bytes; after it, a file gone, emptied or rewritten must be what the exit code
// says (5: cleaned in place; 3, 4, 6, 8: infected files deleted or emptied; the delete switches:
// deleted), and a clean answer must not come with a report that names a file infected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace engine {

// One regular file of the work directory as it was before a start. The first kHeldWorkFiles of
// a note keep the file open, so that the look after the start reads the very file through it
// once a stat of the path shows the path still names it.
struct WorkFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t checksum = 0;  // CRC-32 of its bytes
    platform::UniqueFd held;     // the file as it was read; closed with the note
    // What a stat showed of the held file: a path that shows it otherwise (another file, other
    // access rights or owner, any status change) is looked at anew, as the path would read now.
    struct Status {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint32_t mode = 0;
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::int64_t changed_ns = 0;
        bool operator==(const Status&) const = default;
    } status;
};

// Files of one note kept open: enough for every message but a few. A note and the one the
// search for the infected files takes can be alive at once, so a note holds at most an eighth
// of the open files this process may have.
inline constexpr std::size_t kHeldWorkFiles = 128;

// The regular files of the work directory's top level (the antivirus engine enters no
// sub-directory), in byte order of their names. An error when the directory cannot be listed or
// a file cannot be read: a scan of files nobody could look at says nothing.
platform::Result<std::vector<WorkFile>> note_work_files(std::string_view work_dir);

enum class FileChange { Same, Gone, Emptied, Changed };
FileChange change_since(const WorkFile& before);

// Whether the whole-directory start's answer `code` (one that completed a scan) agrees with the
// files: "" when it does, else the reason the message stays claimed, naming the file. After 5
// the segments whose files changed are marked cleaned (the rebuild writes them from the cleaned
// files); a 5 that changed nothing says nothing. `deleting`: the delete switches were given, so
// an attachment gone or emptied was deleted as asked, whatever the code.
std::string check_whole_directory_answer(const RunContext& run, MessageContext& msg,
                                         const std::vector<WorkFile>& before, int code,
                                         bool deleting);

// Every file of `before` as it was: the search for the infected files gives no delete switch, so
// a start that took or changed a file has not answered what was asked. "" or the reason.
std::string check_files_kept(const std::vector<WorkFile>& before);

}  // namespace engine
