/*
 * Loads and saves the Messages window's values: two text files found through program_file and two
 * switches under [General]. Loading gathers every read error into load.unreadable rather than
 * stopping at one. Saving writes the virus file, then the disclaimer, then both keys, and returns
 * the first failure.
 */
#include "console/messages_window_form.h"

#include "console/editini.h"
#include "console/key_writes.h"
#include "console/text_box_file.h"
#include "console/window_keys.h"

namespace console {

namespace {

constexpr std::string_view kSection = "General";
constexpr std::string_view kDisclaimerKey = "DisclaimerEnabled";
constexpr std::string_view kVirusMessageKey = "CustomVirusMessageEnabled";

}  // namespace

MessagesLoad load_messages(Editini& ini) {
    MessagesLoad load;
    load.form.virus_text = load_text_file(program_file(ini, kVirusWarningFile), load.unreadable);
    load.form.disclaimer_text = load_text_file(program_file(ini, kDisclaimerFile), load.unreadable);
    load.form.custom_virus_message = read_switch(ini, kSection, kVirusMessageKey);
    load.form.disclaimer = read_switch(ini, kSection, kDisclaimerKey);
    return load;
}

// A failed file write returns at once, so neither switch is written after it.
platform::Status save_messages(const MessagesForm& form, Editini& ini) {
    if (auto s = save_text_file(program_file(ini, kVirusWarningFile), form.virus_text); !s)
        return s;
    if (auto s = save_text_file(program_file(ini, kDisclaimerFile), form.disclaimer_text); !s)
        return s;
    const KeyWrite writes[] = {
        {kSection, kVirusMessageKey, switch_text(form.custom_virus_message)},
        {kSection, kDisclaimerKey, switch_text(form.disclaimer)},
    };
    return write_keys(ini, writes);
}

}  // namespace console
