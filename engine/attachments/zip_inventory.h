// The inventory: what the attachments of a message are (none, only generic parts, or others; a
// zip among them; a signature), and what a zip holds as its central directory declares it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <unzip.h>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// Fills `inventory`, `zip_present`, `signed_mail` and `attachment_count` from the segments
// whose value is set.
void inventory_attachments(MessageContext& msg);

// One member as the zip's central directory declares it. Nothing of it is trusted: sizes are
// checked against the bytes that come out, names against the member-name rule.
struct ZipEntry {
    std::string name;              // at most kMemberNameBytes bytes of it
    bool name_too_long = false;    // the declared name was longer and is cut in `name`
    std::uint32_t dos_time = 0;    // DOS date (high 16 bits) and time
    std::uint64_t declared_size = 0;
    bool encrypted = false;
};

// Reads every entry of the open archive, from its first member on, and leaves it positioned on
// the first member again. 0, or the zip library's error, reported as the unpacking reports it.
// `limit` stops the walk early: a zip of more entries than that gives limit + 1 entries.
int read_zip_inventory(const RunContext& run, unzFile archive, std::size_t limit,
                       std::vector<ZipEntry>& entries);

}  // namespace engine
