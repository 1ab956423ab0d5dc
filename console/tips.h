// The tips of the main window's status bar: the collection read from tips.txt and its rotation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace console {

// The collection of a tips file's text: every field (read_fields) appended without any
// separator, so unquoted commas and line ends are lost.
std::string tip_collection(std::string_view text);

// The rotation: `rest` is what is still to be shown of the current pass over `collection`.
struct TipRotation {
    std::string collection;
    std::string rest;

    // The next piece: the text before the next '#', trimmed; a new pass begins when the rest is
    // blank. Nothing when there is no tip this time (an empty collection, an empty piece, the
    // text after the last '#').
    std::optional<std::string> ShowNextTip();
};

}  // namespace console
