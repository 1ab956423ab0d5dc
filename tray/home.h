// The program directory of the tray controller and what it holds: file tests, the lock-file
// probe, VARNHOLT.INI reads and writes, and program starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/qt/launcher.h"
#include "platform/result.h"

namespace tray {

class Home {
public:
    explicit Home(std::string dir) : dir_(std::move(dir)) {}

    const std::string& dir() const { return dir_; }
    // `name` in the program directory, resolved without case.
    std::string path(std::string_view name) const;
    std::string ini() const { return path("VARNHOLT.INI"); }

    // Without `remove`: true when an entry of that name exists. With it, the lock-file probe:
    // true when the entry is missing or could be deleted (a stale lock), false when the delete
    // was refused (its owner runs).
    bool findfile(std::string_view name, bool remove) const;

    // A VARNHOLT.INI value, trimmed, or `fallback` when the key is missing.
    std::string read(std::string_view section, std::string_view key,
                     std::string_view fallback = {}) const;
    platform::Status write(std::string_view section, std::string_view key,
                           std::string_view value) const;

    // Starts `name` of the program directory with `parameters`, in the program directory, without
    // waiting; a start that fails is reported on standard error and returned, for the menu's
    // box.
    platform::Status start(platform::qt::Launcher& launcher, std::string_view name,
                           const std::vector<std::string>& parameters = {}) const;

private:
    std::string dir_;
};

}  // namespace tray
