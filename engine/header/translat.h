// The host's domain translation table translat.dat: lines "alias=domain", whose right sides
// (one leading '@' dropped) are local domains.
#pragma once

#include <string_view>

#include "engine/base/run_context.h"

namespace engine {

// True when `domain` equals, without case, a right side of the host's translat.dat. A missing
// file gives false; one that cannot be opened is reported ("Unable to open %s\n!") and gives
// false. What the file names is kept for the run while a stat of it shows it unchanged, and read
// anew when anything of it differs.
bool domain_in_translat(const RunContext& run, std::string_view domain);

}  // namespace engine
