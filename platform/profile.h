// Profile (INI) functions, the one settings store every program uses.
//
// Sections and keys compare without case and the first match wins; ';' lines are comments.
// A read trims blanks, strips one pair of enclosing quotes and cuts to the caller's buffer size
// less one. A write replaces the value in place, appends a missing key at the end of its section
// and a missing section at the end of the file, and keeps every other line byte for byte; it goes
// through a temporary file and a rename under an exclusive flock of the file. Nothing is cached
// but what a caller holds in a Snapshot.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::profile {

// No cut: the whole value.
inline constexpr std::size_t kWhole = 0;

// The value of `key` in `section` of `file`, or `fallback` when the file, the section or the key
// is missing. With `buffer_size` n > 0 the result holds at most n - 1 characters.
std::string read(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view fallback = {}, std::size_t buffer_size = kWhole);

// Several keys of one moment, for a caller that needs a group of them together: the file is read
// once when the snapshot is taken, and each read() answers as profile::read() would have then.
class Snapshot {
public:
    explicit Snapshot(std::string_view file);
    std::string read(std::string_view section, std::string_view key,
                     std::string_view fallback = {}, std::size_t buffer_size = kWhole) const;

private:
    struct Held;
    std::shared_ptr<const Held> held_;  // empty when the file could not be read
};

// Writes `key` = `value`; std::nullopt deletes the key. A new file is created with `new_mode`.
Status write(std::string_view file, std::string_view section, std::string_view key,
             std::optional<std::string_view> value, unsigned new_mode = 0600);

// Deletes a whole section with its keys.
Status delete_section(std::string_view file, std::string_view section);

// Section names in file order (empty when the file is missing).
std::vector<std::string> section_names(std::string_view file);

// Key names of a section in file order.
std::vector<std::string> key_names(std::string_view file, std::string_view section);

}  // namespace platform::profile
