// The Messages window's values apart from its widgets: what readdetails reads (the two switches,
// the disclaimer Disclaim.txt and the sender's virus-warning text VIRWARN.SND) and what
// savedetails writes, over the settings file through editini.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace console {

class Editini;

namespace messages_texts {
inline constexpr std::string_view kCaption = "Varnholt Messages";
}  // namespace messages_texts

// The files of the window, joined to consoledir.
inline constexpr std::string_view kDisclaimerFile = "/Disclaim.txt";
inline constexpr std::string_view kVirusWarningFile = "/VIRWARN.SND";

// Every value the window loads and saves. A text is nothing when its file could not be read
// (a save then leaves the file alone).
struct MessagesForm {
    bool disclaimer = false;                     // Chkdisclaimer: [General] DisclaimerEnabled
    bool custom_virus_message = false;           // Chkvirusmsg: [General] CustomVirusMessageEnabled
    std::optional<std::string> disclaimer_text;  // txtdisclaimer: Disclaim.txt's bytes
    std::optional<std::string> virus_text;       // txtvirusmsg: VIRWARN.SND's bytes
    bool operator==(const MessagesForm&) const = default;
};

struct MessagesLoad {
    MessagesForm form;
    std::vector<platform::Error> unreadable;  // the files that exist but could not be read
};

// readdetails: the files and the switches; a switch is on when its value, trimmed, is "1".
MessagesLoad load_messages(Editini& ini);

// savedetails: VIRWARN.SND, then Disclaim.txt, then the two switches; each file written whole
// and renamed into place. Stops at the first write that fails, which leaves its file as it was.
platform::Status save_messages(const MessagesForm& form, Editini& ini);

}  // namespace console
