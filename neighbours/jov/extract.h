// Extracting the zip that lies inside the stub's own file into a directory, all or nothing: the
// member names are checked against the footer's and against the directory first, and a member
// that fails on the way takes the files written before it along.
#pragma once

#include <string>
#include <vector>

#include "neighbours/jov/footer.h"

namespace jov {

enum class Outcome {
    extracted,
    refused,  // a name that is no plain file name, a name of an existing file, names that differ
    failed,   // the zip cannot be read or a file cannot be written
};

struct Extraction {
    Outcome outcome = Outcome::failed;
    std::string message;               // why, when not extracted
    std::vector<std::string> written;  // the names extracted, in archive order
};

// Extracts the zip of `archive_path` that the footer places into `directory`.
Extraction extract_archive(const std::string& archive_path, const Footer& footer,
                           const std::string& directory);

}  // namespace jov
