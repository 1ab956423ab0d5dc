// The delivered engine file of an update set: restored into the engine program and checked
// against the maker's signature in one pass, so the bytes checked are the bytes installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// Restores `delivered` (AVPDOS32.EX_, `size` bytes as the directory search gave them) into
// `restored` (created anew, mode 0755). Fails, leaving whatever part of `restored` was written
// for the caller to delete, when the signature AVPDOS32.SIG beside it or the public key update.pub
// of the run directory is missing or malformed, when the restored file does not begin as an
// executable of this platform, or when the signature does not verify. Deletes neither file.
platform::Status restore_engine_file(const RunContext& ctx, const std::string& delivered,
                                     std::uint64_t size, const std::string& restored);

}  // namespace engine
