// The copy run: every entry of the network directory SourceUNCPath not already present with its
// size is copied into Tempdir. It works inside the start-up, before the event loop runs. A whole
// copied set is announced as a fetched one is (update_set.h).
#pragma once

#include <string>
#include <vector>

#include "downloader/lists.h"
#include "platform/result.h"

namespace downloader {

class DownloadWindow;

void copy_run(DownloadWindow& form);

struct ShareListing {
    std::vector<Entry> entries;
    std::vector<std::string> skipped;  // a log line for each entry left out
};

// Readfilesindir: every entry of the directory ("." and ".." left out) with its size in bytes
// (0 for a directory, the size of its target for a symbolic link, of the link itself when it
// leads nowhere), in byte order of the names; the error number when the directory cannot be
// listed. Devices, sockets and names that are no plain file name (a newline in them, say) are
// left out, each with its log line.
platform::Result<ShareListing> Readfilesindir(const std::string& directory);

// One copy, replacing the target: streamed into a locked temporary file, renamed when complete.
// The source is opened without following a link and without waiting (a FIFO), and taken only as
// a regular file of at most kMaxFileBytes.
platform::Status copy_one(const std::string& source, const std::string& target);

}  // namespace downloader
