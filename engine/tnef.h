// The TNEF splitter: a TNEF file (winmail.dat) is cut into pieces so that every attachment inside
// it is scanned on its own, and written anew from its pieces when the message is rebuilt.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/message_context.h"
#include "engine/run_context.h"

namespace engine {

// The first four bytes of a TNEF file, read as a little-endian number.
inline constexpr std::uint32_t kTnefSignature = 0x223E9F78;

// Splits the TNEF file `file` into piece files in `work_dir` and appends their segments.
void split_tnef(RunContext& run, MessageContext& msg, std::string_view file,
                std::string_view work_dir);

}  // namespace engine
