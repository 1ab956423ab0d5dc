#include "engine/base/keep_claimed.h"

#include <cerrno>

namespace engine {

StaysClaimed stays_claimed_for_work_file(const platform::Error& error) {
    const bool disk_full = error.code == ENOSPC || error.code == EDQUOT;
    return {"a work file could not be written: " + error.text, disk_full};
}

}  // namespace engine
