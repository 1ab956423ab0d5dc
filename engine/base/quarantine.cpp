#include "engine/base/quarantine.h"

#include <cerrno>
#include <functional>

#include "engine/base/paths.h"
#include "platform/files.h"

namespace engine {

namespace {

// Numbered names tried before the move gives up: far more than one queue ever reuses a name.
constexpr int kNameAttempts = 100000;

// What must be done before a file goes to the target chosen for it.
using PlaceHook = std::function<platform::Status(const std::string& target)>;

template <class Place>
platform::Result<std::string> place_under_free_name(std::string_view directory,
                                                    std::string_view name, Place place,
                                                    const PlaceHook& before = {}) {
    for (int n = 1; n <= kNameAttempts; ++n) {
        std::string target = platform::join_path(directory, numbered_name(name, n));
        // Names compare without case: a variant of another case is taken as well.
        if (platform::exists(target)) continue;
        if (before) {
            if (platform::Status ready = before(target); !ready) return ready.error();
        }
        platform::Status placed = place(target);
        if (placed) return target;
        if (placed.error().code != EEXIST) return placed.error();
    }
    return platform::Error::from_errno(std::string(directory) + ": no free quarantine name",
                                       EEXIST);
}

// Placed once for the message: recognised when an earlier pass placed it, noted before it goes.
template <class Place>
platform::Result<Placement> place_once(MessageRecord* record, const std::string& source,
                                       std::string_view directory, std::string_view name,
                                       Place place) {
    if (record) {
        if (auto earlier = record->placed_before(source)) return Placement{*earlier, true};
    }
    PlaceHook note;
    if (record)
        note = [&](const std::string& target) { return record->note_placing(source, target); };
    auto placed = place_under_free_name(directory, name, place, note);
    if (!placed) return placed.error();
    return Placement{std::move(placed).value(), false};
}

}  // namespace

std::optional<std::string> quarantine_directory(const RunContext& run) {
    std::string directory = read_general_key(run, "QuarantineDirectory");
    if (directory.empty() || !directory_exists(directory)) return std::nullopt;
    return directory;
}

std::string numbered_name(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    const std::size_t dot = name.rfind('.');
    const std::size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return std::string(name.substr(0, stem)) + "-" + std::to_string(n) +
           std::string(name.substr(stem));
}

platform::Result<std::string> move_into_quarantine(std::string_view source,
                                                   std::string_view directory,
                                                   std::string_view name) {
    return place_under_free_name(directory, name, [&](const std::string& target) {
        return platform::move_noreplace(source, target);
    });
}

platform::Result<std::string> copy_into_quarantine(std::string_view source,
                                                   std::string_view directory,
                                                   std::string_view name) {
    return place_under_free_name(directory, name, [&](const std::string& target) {
        return platform::copy_file(source, target, false);
    });
}

platform::Result<Placement> move_once_into_quarantine(MessageRecord* record,
                                                      const std::string& source,
                                                      std::string_view directory,
                                                      std::string_view name) {
    return place_once(record, source, directory, name, [&](const std::string& target) {
        return platform::move_noreplace(source, target);
    });
}

platform::Result<Placement> copy_once_into_quarantine(MessageRecord* record,
                                                      const std::string& source,
                                                      std::string_view directory,
                                                      std::string_view name) {
    return place_once(record, source, directory, name, [&](const std::string& target) {
        return platform::copy_file(source, target, false);
    });
}

}  // namespace engine
