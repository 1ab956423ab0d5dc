// Limits of the debug-information collector, each in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace debugcollector {

// Bytes read from a file or an archive entry per step: streaming keeps memory flat for any size.
inline constexpr std::size_t kReadChunk = 64 * 1024;

// Entries from this size on are written with a zip64 extra field. Well below 4 GiB, so that
// deflate's growth on incompressible data, or a masked copy's growth (at most 1.8 times), never
// crosses the 32-bit size of an entry written without one.
inline constexpr std::uint64_t kZip64FromBytes = std::uint64_t{2} << 30;

// Deflate level of the debug archive.
inline constexpr int kCompressionLevel = 9;

// The progress bar counts in units of this many bytes, so that totals over 2 GiB fit its int.
inline constexpr std::uint64_t kBarUnit = 1024;

// How long the directory of a run (what it handed to the mail sender) is kept: far longer than
// a mail sender takes; the next run after that removes it.
inline constexpr long kRunDirectoryLifetimeSeconds = 60 * 60;

}  // namespace debugcollector
