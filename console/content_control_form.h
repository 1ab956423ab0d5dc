// The Content Control window's values apart from its widgets: what readdetails reads (the two
// switches, the sender's content-warning text CONWARN.SND, the phrase list phrases.txt) and what
// savedetails writes, over the settings file through editini.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace console {

class Editini;

namespace content_texts {
inline constexpr std::string_view kCaption = "Content Control";
inline constexpr std::string_view kNothingToAdd = "Nothing to add!";
inline constexpr std::string_view kNoAction = "No action for phrase selected!";
inline constexpr std::string_view kPhraseExists = "Phrase already exists!";
inline constexpr std::string_view kNothingToDelete = "Nothing to delete!";
inline constexpr std::string_view kNotSelected = "Phrase not selected!";
inline constexpr std::string_view kInvalidSelection = "Invalid selection!";
inline constexpr std::string_view kRemoveAllQuestion = "Do you wish to delete all the phrases ?";
// phrases.txt has no quoting: a comma would end the phrase when the list is read back.
inline constexpr std::string_view kPhraseHasComma = "A phrase cannot contain a comma!";
// The longest length follows, then kPhraseTooLongEnd.
inline constexpr std::string_view kPhraseTooLong = "Phrase too long! A phrase can have up to ";
inline constexpr std::string_view kPhraseTooLongEnd = " characters.";
}  // namespace content_texts

// The files of the window, joined to consoledir.
inline constexpr std::string_view kPhrasesFile = "/phrases.txt";
inline constexpr std::string_view kContentWarningFile = "/CONWARN.SND";

// Every value the window loads and saves.
struct ContentForm {
    bool content_checking = false;  // Chkcctrl: [General] ContentControlEnabled
    bool custom_warning = false;    // Chkcontentmsg: [General] CustomcontentMessageEnabled
    // txtcontentmsg: CONWARN.SND's bytes; nothing when the file could not be read (a save then
    // leaves it alone).
    std::optional<std::string> warning;
    // phrasegrid: phrases.txt's bytes as read, and as the grid writes them for a save; nothing
    // as for the warning.
    std::optional<std::string> phrases;
    bool operator==(const ContentForm&) const = default;
};

struct ContentLoad {
    ContentForm form;
    std::vector<platform::Error> unreadable;  // the files that exist but could not be read
};

// readdetails: the files and the switches; a switch is on when its value, trimmed, is "1".
ContentLoad load_content(Editini& ini);

// savedetails: CONWARN.SND, then phrases.txt, then the two switches; each file written whole
// and renamed into place. Stops at the first write that fails, which leaves its file as it was.
platform::Status save_content(const ContentForm& form, Editini& ini);

}  // namespace console
