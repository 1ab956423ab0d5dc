#include "console/content_control_form.h"

#include "console/editini.h"
#include "console/key_writes.h"
#include "console/text_box_file.h"
#include "console/window_keys.h"

namespace console {

namespace {

constexpr std::string_view kSection = "General";
constexpr std::string_view kContentKey = "ContentControlEnabled";
constexpr std::string_view kWarningKey = "CustomcontentMessageEnabled";

}  // namespace

ContentLoad load_content(Editini& ini) {
    ContentLoad load;
    load.form.warning = load_text_file(program_file(ini, kContentWarningFile), load.unreadable);
    load.form.phrases = load_text_file(program_file(ini, kPhrasesFile), load.unreadable);
    load.form.content_checking = read_switch(ini, kSection, kContentKey);
    load.form.custom_warning = read_switch(ini, kSection, kWarningKey);
    return load;
}

platform::Status save_content(const ContentForm& form, Editini& ini) {
    if (auto s = save_text_file(program_file(ini, kContentWarningFile), form.warning); !s) return s;
    if (auto s = save_text_file(program_file(ini, kPhrasesFile), form.phrases); !s) return s;
    const KeyWrite writes[] = {
        {kSection, kContentKey, switch_text(form.content_checking)},
        {kSection, kWarningKey, switch_text(form.custom_warning)},
    };
    return write_keys(ini, writes);
}

}  // namespace console
