// File and path helpers of the engine over the platform layer (names compare without case).
// Paths are POSIX paths; failures are values and nothing is printed.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace engine {

// The path itself: the platform has no short names, and any form that names the file serves.
std::string to_short_path(std::string_view path);

// Clears read-only (the file becomes writable for its owner).
platform::Status set_normal_attributes(std::string_view path);

// Writes one key of an INI-form file at once; std::nullopt deletes the key.
platform::Status write_ini(std::string_view section, std::string_view key,
                           std::optional<std::string_view> value, std::string_view file);

// The path up to and including its last '/'; empty (the current directory) without one.
std::string directory_of(std::string_view path);

// Flushes the directory that holds `path` (a rename or create in it outlives a crash).
platform::Status sync_directory_of(const std::string& path);

// A file beside a claimed file: the claimed path with its three-letter extension replaced by
// `extension`.
std::string with_queue_extension(std::string_view claimed_path, std::string_view extension);

// A file kept beside a claimed file (a warning journal, a message record): the claimed path with
// the extension of its file name replaced by `extension` (".VHJ"), or `extension` added to a
// name without one.
std::string beside_claimed_file(std::string_view claimed_path, std::string_view extension);

// The claimed file <directory>/<name>.MS_ that the file `beside` (<name>.<extension>) of that
// directory stands beside, spelled as the queue pass finds it; nothing when no such file is there.
std::optional<std::string> claimed_file_beside(std::string_view directory,
                                               std::string_view beside);

// The size of the first match of the path, whose name may hold '*' and '?' (files and
// directories alike), or nothing when nothing matches.
std::optional<std::uint64_t> file_exists_size(std::string_view path);

// True only for a directory.
bool directory_exists(std::string_view path);

// Whether a file of `directory` matches `pattern`; an error when the directory cannot be listed,
// which says nothing about what it holds.
platform::Result<bool> matching_file_exists(std::string_view directory, std::string_view pattern);

// Moves `from` to `to`, replacing `to` only once the source is safely in place (never deleting
// the destination first). Fails when the source does not exist.
platform::Status move_file(std::string_view from, std::string_view to);

// Makes the file writable and deletes it; refused while another program holds it locked.
platform::Status delete_file(std::string_view path);

// Deletes every ordinary file of `directory` that matches `pattern`; returns how many it deleted.
int delete_matching_files(std::string_view directory, std::string_view pattern);

// A work file of the engine's own (made by it in its work directory or a scratch directory of
// its own, under the path it was made with): unlinked as named, and made writable when it
// cannot be. No other program holds the engine's work files, so none is asked first, and nothing
// is looked up without case.
platform::Status delete_work_file(std::string_view path);

// The sweep of the engine's own work directory, from one listing: every file that matches one of
// `patterns` (compared without case) is deleted as a work file, and every empty sub-directory
// whose name does not begin with '.' is removed.
void sweep_work_directory(std::string_view directory,
                          std::initializer_list<std::string_view> patterns);

// Removes every sub-directory of `directory` with all it holds (a hidden one, whose name begins
// with a dot, excepted): what a killed run left of its re-scan and unzip directories, which hold
// links to headers and infected parts. An error when the directory cannot be listed or one of
// them cannot be removed.
platform::Status remove_left_subdirectories(std::string_view directory);

// Removes the entries of the work directory's top level for which `ours` is false: files and
// directories that no step of the message made (a scanner's own temporary file an earlier start
// forgot, which would otherwise be read as an answer about this message). Hidden
// sub-directories stay, as at start-up. The names removed, in listing order; an entry that
// cannot be removed is named with the reason.
std::vector<std::string> remove_stray_entries(std::string_view work_dir,
                                              const std::function<bool(const std::string&)>& ours);

// Creates the file empty, or truncates it when it exists (a semaphore touch); an empty regular
// file of that name is opened for writing and closed, its times left as they are.
platform::Status create_empty_file(std::string_view path);

}  // namespace engine
