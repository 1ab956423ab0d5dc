// Limits of the self-extractor stub.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jov::bounds {

// Bytes of a member name; the engine never packs a longer one.
inline constexpr std::size_t kNameBytes = 255;
// Members of one archive.
inline constexpr std::size_t kMembers = 10000;
// Bytes extracted from one archive, counted as they come out of the inflater.
inline constexpr std::uint64_t kExtractedBytes = std::uint64_t{4} << 30;
// Bytes of the buffer through which a member is inflated into its file.
inline constexpr std::size_t kCopyBuffer = 64 * 1024;

}  // namespace jov::bounds
