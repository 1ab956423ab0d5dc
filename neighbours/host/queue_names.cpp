/*
 * Parses queue numbers out of file names and picks new queue file names. The next number is one
 * above the highest found among all QL*.* files, and the move into place counts upward when
 * another writer takes a number first; an empty directory gives QL1.MSG.
 */
#include "neighbours/host/queue_names.h"

#include <algorithm>
#include <cerrno>

#include "neighbours/host/bounds.h"
#include "platform/files.h"
#include "platform/names.h"

namespace host {

namespace {

// Digits of a queue number that fit in 64 bits with room to count up.
constexpr std::size_t kMaxNumberDigits = 18;

std::uint64_t highest_number(std::string_view directory) {
    std::uint64_t highest = 0;
    for (const auto& entry : platform::find_files(directory, "QL*.*"))
        if (auto n = queue_number(entry.name)) highest = std::max(highest, *n);
    return highest;
}

}  // namespace

std::optional<std::uint64_t> queue_number(std::string_view name) {
    if (!platform::istarts_with(name, "QL")) return std::nullopt;
    name.remove_prefix(2);
    const auto dot = name.find('.');
    // Rejects "QL.MSG" (no digits) and names without a dot; capping at 18 digits keeps n below
    // 10^18, so neither the parse nor the caller's +1 can overflow.
    if (dot == 0 || dot == std::string_view::npos || dot > kMaxNumberDigits) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : name.substr(0, dot)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

platform::Result<std::string> place_as_queue_file(std::string_view source,
                                                  std::string_view directory) {
    std::uint64_t n = highest_number(directory) + 1;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt, ++n) {
        const std::string target = platform::join_path(
            directory, "QL" + std::to_string(n) + std::string(kQueuedExtension));
        const platform::Status moved = platform::move_noreplace(source, target);
        if (moved) return target;
        // EEXIST means another file took this number, so the next one is tried; any other error
        // stops at once.
        if (moved.error().code != EEXIST) return moved.error();
    }
    return platform::Error{EEXIST, "no free queue file name in " + std::string(directory)};
}

}  // namespace host
