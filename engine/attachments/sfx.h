// The archive footer and the self-extracting archive. The footer is a file format shared with
// the self-extractor stub, which finds it at the end of its own file:
//
//   per member, in archive order: name length (2 bytes), name (that many bytes, no terminator)
//   member count (4 bytes)
//   names length (4 bytes): all name entries (2 + name length each) plus 4
//   zip size (4 bytes)
//   stub size (4 bytes), only when the stub exists
//   signature 0x55 0xAA
//
// all numbers little-endian. A self-extracting archive is the stub, the zip and the footer, one
// behind the other; the zip begins at the stub size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// The stub's file name in the run directory.
inline constexpr std::string_view kStubName = "JOV.EXE";
// The footer's last two bytes.
inline constexpr unsigned char kFooterSignature[2] = {0x55, 0xAA};
// Bytes of the footer's count and size fields, without the stub size.
inline constexpr std::size_t kFooterFixedBytes = 4 + 4 + 4 + 2;
// Bytes a name entry adds to the footer besides the name.
inline constexpr std::size_t kFooterNameLengthBytes = 2;

// The footer of an archive of members named `names` (each at most 65,535 bytes).
std::string archive_footer(const std::vector<std::string>& names, std::uint32_t zip_size,
                           std::optional<std::uint32_t> stub_size);

// The stub of the run directory, when it exists: its path and size.
struct Stub {
    std::string path;
    std::uint32_t size = 0;
};
std::optional<Stub> find_stub(const RunContext& run);

// Writes stub, zip and footer one behind the other into `out`, raw bytes. On failure `out` is
// left empty.
platform::Status make_self_extracting(std::string_view stub, std::string_view zip,
                                      std::string_view footer, std::string_view out);

}  // namespace engine
