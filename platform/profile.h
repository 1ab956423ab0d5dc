// Profile (INI) functions, the one settings store every program uses.
//
// Sections and keys compare without case and the first match wins; ';' lines are comments.
// A read trims blanks, strips one pair of enclosing quotes and cuts to the caller's buffer size
// less one. A write replaces the value in place, appends a missing key at the end of its section
// and a missing section at the end of the file, and keeps every other line byte for byte; it goes
// through a temporary file and a rename under an exclusive flock of the file. Nothing is cached
// but what a caller holds in a Snapshot or a Reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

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
    // Section names in file order, each once (none when the file could not be read).
    std::vector<std::string> section_names() const;

private:
    friend class Reader;
    struct Held;
    explicit Snapshot(std::shared_ptr<const Held> held) : held_(std::move(held)) {}
    std::shared_ptr<const Held> held_;  // empty when the file could not be read
};

// One settings file read key after key by a program that reads it often: every read() answers as
// profile::read() would at that moment, from the file's bytes as last read while one stat of the
// file shows it unchanged (device, inode, size, modification and status-change times to the
// nanosecond); on any difference, and when the file is missing, it is read again. The file last
// read stays open, so that no new file can take its inode number meanwhile. A file changed within
// the clock tick in which it was read is read again by the next read(), since a second change in
// that tick could leave every time as it was.
//
// The file is found as resolve() finds it. When it lies under another spelling than the one
// asked for, the directory is looked at too (its listing is kept while its time stands), as a
// name that appears there may take the place of that spelling: before every read, or, for a
// reader made with Spelling::AtReadAnew, only when the file is read again (at the first read,
// after read_anew(), and when its stat shows a change), so that a read costs one stat.
//
// What no stat shows: a rewrite in place that keeps the size, on a file system whose times are
// coarser than the clock's tick (whole or two seconds), or while the clock is set back. Writers
// of this layer replace the file by rename, which always shows.
class Reader {
public:
    // When a spelling other than the asked-for one is looked at again.
    enum class Spelling { EveryRead, AtReadAnew };
    explicit Reader(std::string file, Spelling spelling = Spelling::EveryRead);

    const std::string& file() const { return file_; }
    std::string read(std::string_view section, std::string_view key,
                     std::string_view fallback = {}, std::size_t buffer_size = kWhole);
    // The file as read() sees it now, for a group of keys needed together.
    Snapshot snapshot();
    // The next read() reads the file again, whatever its stat shows.
    void read_anew() { stamp_.clear(); }

private:
    std::shared_ptr<const Snapshot::Held> current();
    std::shared_ptr<const Snapshot::Held> load();
    // The path as resolve() spells it now.
    std::string spelling();

    std::string file_;
    Spelling spelling_ = Spelling::EveryRead;
    std::string name_;                          // the file-name part, when it is a plain name
    std::optional<CachedDirectory> directory_;  // its directory, when it is
    UniqueFd fd_;                               // the file last read
    std::string path_;                          // its spelling
    ReadStamp stamp_;                           // what fstat showed of it before it was read
    std::shared_ptr<const Snapshot::Held> held_;  // its bytes; empty when there was no file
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
