#include "engine/content/phrases.h"

#include <algorithm>
#include <array>

#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "platform/textstream.h"

namespace engine {

namespace {

// The three action fields that may follow the phrase, in the order of their actions.
constexpr std::array kFieldActions = {ContentMark::Quarantine, ContentMark::Delete,
                                      ContentMark::ForwardToAdmin};

bool ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

unsigned char ascii_upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool equal_at(std::string_view chunk, std::size_t at, std::string_view phrase) {
    for (std::size_t i = 0; i < phrase.size(); ++i)
        if (ascii_upper(static_cast<unsigned char>(chunk[at + i])) !=
            ascii_upper(static_cast<unsigned char>(phrase[i])))
            return false;
    return true;
}

PhraseMode mode_of(std::string_view phrase) {
    if (phrase.find(' ') == std::string_view::npos) return PhraseMode::OneWord;
    if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"')
        return PhraseMode::Quoted;
    return PhraseMode::Reduced;
}

// The phrase as it is compared.
std::string search_form(std::string_view phrase, PhraseMode mode) {
    switch (mode) {
    case PhraseMode::OneWord: break;
    case PhraseMode::Quoted: return std::string(phrase.substr(1, phrase.size() - 2));
    case PhraseMode::Reduced: return keep_alphanumerics(phrase);
    }
    return std::string(phrase);
}

int count_in_chunk(std::string_view chunk, std::string_view phrase, PhraseMode mode) {
    int count = 0;
    std::size_t at = 0;
    while (at + phrase.size() <= chunk.size()) {
        const bool counted =
            equal_at(chunk, at, phrase) &&
            (mode != PhraseMode::OneWord || at == 0 ||
             !ascii_letter(static_cast<unsigned char>(chunk[at - 1])));
        if (counted) {
            ++count;
            at += phrase.size();
        } else {
            ++at;
        }
    }
    return count;
}

int count_in(std::string_view chunk, std::string_view phrase, PhraseMode mode) {
    if (mode != PhraseMode::Reduced) return count_in_chunk(chunk, phrase, mode);
    const std::string reduced = keep_alphanumerics(chunk);
    return reduced.empty() ? 0 : count_in_chunk(reduced, phrase, mode);
}

}  // namespace

std::optional<PhraseLine> parse_phrase_line(std::string_view line) {
    const std::string_view trimmed = trim_spaces(line);
    if (trimmed.empty()) return std::nullopt;
    std::size_t position = 0;
    const auto phrase = next_list_item(trimmed, position);
    if (!phrase) return std::nullopt;
    for (ContentMark action : kFieldActions) {
        const auto field = next_list_item(trimmed, position);
        if (!field) break;
        if (field->front() == '1') return PhraseLine{std::string(*phrase), action};
    }
    return std::nullopt;
}

std::string_view action_text(ContentMark action) {
    switch (action) {
    case ContentMark::Quarantine: return "Quarantined";
    case ContentMark::Delete: return "Deleted";
    case ContentMark::ForwardToAdmin: return "Forwarded to Postmaster";
    case ContentMark::None: break;
    }
    return {};
}

PhraseSearch count_phrase(const SearchSource& source, std::string phrase, int& count) {
    count = 0;
    CopyBuffer buffer = alloc_largest();
    if (buffer.size == 0) return PhraseSearch::CannotSearch;
    std::optional<platform::TextStream> file;
    if (source.file) {
        auto opened = platform::TextStream::open(*source.file, platform::TextStream::Mode::Read,
                                                 true);
        if (!opened) return PhraseSearch::CannotSearch;
        file = std::move(opened).value();
    }
    const PhraseMode mode = mode_of(trim_spaces(phrase));
    phrase = search_form(trim_spaces(phrase), mode);
    if (phrase.empty()) return PhraseSearch::CannotSearch;

    if (!file) {
        // A text is one chunk, cut to the buffer.
        count = count_in(source.text.substr(0, buffer.size), phrase, mode);
    } else {
        std::uint64_t left = source.limit;
        while (left > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size));
            const std::size_t n = file->read(buffer.span().first(want));
            if (n == 0) break;
            count += count_in(std::string_view(buffer.data.get(), n), phrase, mode);
            left -= n;
            if (n < want) break;
        }
    }
    return count > 0 ? PhraseSearch::Found : PhraseSearch::NotFound;
}

}  // namespace engine
