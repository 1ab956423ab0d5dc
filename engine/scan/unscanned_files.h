// Files the antivirus engine could not scan whole (its exit code 22): an encrypted archive
// member, a member packed in a way its scan library cannot unpack, a limit of that library. Its
// report names each one "<path><TAB>not scanned: <why>". Such a file is neither clean nor
// removable: the message that holds it is quarantined whole, the administrator warned with the
// file's name and why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

struct UnscannedFile {
    std::string path;
    std::string why;
};

// The files the report names not scanned, from byte offset `mark` (the log's size before the
// start; -1 reads nothing) and its first line that begins with 0xFE on, in report order.
std::vector<UnscannedFile> read_unscanned_files(std::string_view report_path, std::int64_t mark);

// Why the report names `path` not scanned, or nothing.
std::optional<std::string> unscanned_reason(std::string_view report_path, std::int64_t mark,
                                            std::string_view path);

// After a whole-directory start that answered 22: when the report names files of the work
// directory's top level not scanned, each is logged with its reason and the message is marked
// to go whole into the quarantine directory (true). Without such a line the antivirus engine
// failed in itself, and nothing is marked (false).
bool mark_unscanned_files(const RunContext& run, MessageContext& msg);

}  // namespace engine
