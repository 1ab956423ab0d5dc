// The update set in Tempdir and its announcement download.sem, which makes the next engine run
// install every ordinary file of Tempdir. The announcement goes before a run writes anything
// into Tempdir, and comes back only for a whole set: every file of Tempdir named by the run's
// listing, each a regular file of ours at its listed size, and nothing else beside them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/lists.h"

namespace downloader {

// Removes download.sem (whatever it is; a link is not followed) unless that was done already
// in this run (`withdrawn`). The reason when it could not be removed.
std::optional<std::string> withdraw_announcement(const std::string& semaphore, bool& withdrawn);

// Removes from `temp_dir` every entry but directories that `listed` does not name (names
// compared without case, as local names are found), then checks that every entry left is a
// regular file of our own user with the size listed for it. The reason when the set is not whole.
std::optional<std::string> settle_set(const std::vector<Entry>& listed, std::string_view temp_dir);

// The set announced: settle_set, then download.sem created. The reason when it is not.
std::optional<std::string> announce_set(const std::vector<Entry>& listed,
                                        std::string_view temp_dir, const std::string& semaphore);

}  // namespace downloader
