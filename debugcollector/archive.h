// The archive component of the collector's window: it brings a zip archive up to date with the
// files of its specifications, as an add with directory names, freshen and update does.
//
// - Entry names are the files' canonical paths without the leading '/', one entry per file.
// - A file new to the archive is added; a file newer than its entry (DOS time, two-second
//   steps) replaces it; every other entry stays, also one whose file is gone.
// - Deflate at level 9; files with the suffixes of kStoreSuffixes are stored.
// - *.ini files and the registry export go in as masked copies (masking.h), and an entry of
//   such a file kept from an earlier run is masked again, so nothing unmasked stays; the files
//   themselves are never changed. Every other kept entry is copied raw, not recompressed.
// - The new archive is written to a private temporary file (mode 0600) beside the old one and
//   renamed over it: a failure leaves the old archive as it was. A left archive that cannot be
//   read is replaced by a fresh one, and the outcome says so.
// - With PrivateDir set (a directory of the run's own that no one else can write), the new
//   archive is written there first, under the archive's file name, and the one beside is a
//   copy of it: what is handed on from PrivateDir is exactly what this run wrote, whatever
//   anyone puts at the archive's path meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace debugcollector {

// What a progress event reports (numbered as the window's handler numbers them).
enum class ProgressType {
    NewFile = 0,    // a file begins: its path and size
    BytesDone = 1,  // bytes of the current file written since the last event
    FileCount = 3,  // the number of files to write
    TotalSize = 4,  // their total size in bytes
};

// What a message event reports.
enum class MessageCode {
    FileSkipped = 1,     // a gathered file could not be opened; the archive goes on without it
    LeftUnreadable = 2,  // the left archive could not be read; a fresh one replaced it
    WriteFailed = 3,     // the archive could not be written; the old one is untouched
};

inline constexpr std::array<std::string_view, 11> kStoreSuffixes = {
    "GIF", "PNG", "Z", "ZIP", "ZOO", "ARC", "LZH", "ARJ", "TAZ", "TGZ", "LHA"};

struct AddOutcome {
    std::size_t files_written = 0;  // new or newer files
    std::size_t entries = 0;        // entries of the archive now
    // Why the left archive could not be read, when a fresh one replaced it.
    std::optional<std::string> unreadable_left;
    // The archive this run wrote: in PrivateDir when that is set, else ZipFileName resolved.
    std::string written;
};

class ZipComponent {
public:
    std::vector<std::string> FSpecArgs;  // file specifications (file_specs.h)
    std::string ZipFileName;
    std::string PrivateDir;  // see above; empty: the archive is written beside the old one

    std::function<void(ProgressType, std::string_view name, std::uint64_t size)> OnProgress;
    std::function<void(MessageCode, std::string_view message)> OnMessage;

    // Brings ZipFileName up to date with FSpecArgs. Fails when the archive cannot be written.
    platform::Result<AddOutcome> Add();

    // The events, when bound.
    void progress(ProgressType type, std::string_view name, std::uint64_t size) const;
    void message(MessageCode code, std::string_view text) const;
};

// True when a file of this name is stored rather than deflated.
bool stored_without_compression(std::string_view file_name);

}  // namespace debugcollector
