// The update set in Tempdir and its announcement download.sem, which makes the next engine run
// install every ordinary file of Tempdir. The announcement goes before a run writes anything
// into Tempdir, and comes back only for a whole set: every name of the run's listing present in
// Tempdir as a regular file of ours at its listed size (or, for one the size comparison found
// there, unchanged in DestDir; or an empty file that no run fetches), and nothing else beside
// them.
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

// The run's whole listing: the entries it fetched (or copied), and those the size comparison
// dropped as present already (comparefiles' `present`).
struct ListedSet {
    const std::vector<Entry>& fetched;
    const std::vector<Entry>& present;
};

// Removes from `temp_dir` every entry but directories that the listing does not name (names
// compared without case, as local names are found), then checks that every entry left is a
// regular file of our own user with the size listed for it, and that every listed name is
// there (a present one may be in `dest_dir` instead). The reason when the set is not whole.
std::optional<std::string> settle_set(const ListedSet& listed, std::string_view temp_dir,
                                      std::string_view dest_dir);

// The set announced: settle_set, then download.sem created. The reason when it is not.
std::optional<std::string> announce_set(const ListedSet& listed, std::string_view temp_dir,
                                        std::string_view dest_dir, const std::string& semaphore);

}  // namespace downloader
