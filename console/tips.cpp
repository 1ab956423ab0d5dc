/*
 * Builds the tip collection from a tips file's fields and hands out one '#'-ended tip per call,
 * refilling rest from collection once only blanks remain.
 */
#include "console/tips.h"

#include "console/editini.h"

namespace console {

namespace {

constexpr char kTipEnd = '#';

}  // namespace

std::string tip_collection(std::string_view text) {
    std::string collection;
    for (const std::string& field : read_fields(text)) collection += field;
    return collection;
}

std::optional<std::string> TipRotation::ShowNextTip() {
    if (trimmed(rest).empty()) {
        if (collection.empty()) return std::nullopt;
        rest = collection;
    }
    std::string piece;
    if (const auto end = rest.find(kTipEnd); end != std::string::npos) {
        piece = rest.substr(0, end);
        rest.erase(0, end + 1);
    } else {
        // Text after the last '#' is dropped, so the call yields nothing. For example, rest "a#b"
        // gives "a", then nothing, then a new pass.
        rest.clear();
    }
    piece = trimmed(piece);
    if (piece.empty()) return std::nullopt;
    return piece;
}

}  // namespace console
