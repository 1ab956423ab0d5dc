// File specifications of the collector's file list and the files they stand for.
//
// A specification is a directory joined with a file pattern ("<dir>/*.ini"), or one file
// ("<dir>/regentries.reg"), which is a pattern without wildcards. Patterns match without case;
// only regular files of the directory itself count: no directories, no recursion, and no
// symbolic links, which could lead out of the directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace debugcollector {

// One file to archive.
struct ArchiveFile {
    std::string path;        // canonical: no ".", "..", doubled '/' or symbolic link in it
    std::string entry_name;  // the path without its leading '/'
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
};

// The regular files a specification matches, in byte order of their names.
std::vector<ArchiveFile> matching_files(std::string_view spec);

bool has_matching_file(std::string_view spec);

// Every file of the specifications in their order, each file once.
std::vector<ArchiveFile> expand_specs(const std::vector<std::string>& specs);

// The window's file list: specifications in the order added, each once (compared without case).
class FileList {
public:
    bool contains(std::string_view spec) const;
    // Adds `spec` unless the list holds it already; true when it was added.
    bool add(std::string spec);
    const std::vector<std::string>& specs() const { return specs_; }

private:
    std::vector<std::string> specs_;
};

}  // namespace debugcollector
