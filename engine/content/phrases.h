// The phrase list phrases.txt and the phrase search of content control. A line of the list is
// the phrase, then up to three one-character action fields (quarantine, delete, forward to the
// administrator), separated by commas; the first field that begins with '1' is the action.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/message_context.h"

namespace engine {

// Characters of one phrase-list line as the line reader hands it over.
inline constexpr std::size_t kPhraseLine = 2000;

struct PhraseLine {
    std::string phrase;  // trimmed, as the list gives it
    ContentMark action = ContentMark::None;
};

// The phrase and action of one line read from the list; nothing for an empty line, an empty
// phrase, or a line without action.
std::optional<PhraseLine> parse_phrase_line(std::string_view line);

// The %A text of the content warnings.
std::string_view action_text(ContentMark action);

enum class PhraseSearch {
    NotFound = 0,
    Found = 1,
    CannotSearch = 2,  // no search buffer, the file cannot be opened, or an empty phrase
};

// How the phrase is matched, from its text.
enum class PhraseMode {
    OneWord,  // no blank: found where a word begins with it
    Quoted,   // a blank, and '"' at both ends: found exactly as written between the quotes
    Reduced,  // a blank otherwise: its letters and digits, in order, in those of the text
};

// No limit on the bytes of a file that are searched.
inline constexpr std::uint64_t kWholeFile = std::numeric_limits<std::uint64_t>::max();

// What is searched: a file (its first `limit` bytes, in chunks of the search buffer; a phrase
// is never found across two chunks), or a text.
struct SearchSource {
    std::optional<std::string_view> file;
    std::string_view text;
    std::uint64_t limit = kWholeFile;

    static SearchSource of_file(std::string_view path, std::uint64_t limit = kWholeFile) {
        return {path, {}, limit};
    }
    static SearchSource of_text(std::string_view text) { return {std::nullopt, text}; }
};

// Counts the hits of `phrase` in the source without regard to case; hits never overlap. The
// count is set to 0 first.
PhraseSearch count_phrase(const SearchSource& source, std::string phrase, int& count);

}  // namespace engine
