/*
 * Writes a save's keys in order into the settings file, skipping keys without a value and
 * returning the first failed write's status.
 */
#include "console/key_writes.h"

#include "console/editini.h"

namespace console {

platform::Status write_keys(Editini& ini, std::span<const KeyWrite> writes) {
    for (const KeyWrite& w : writes) {
        if (!w.value) continue;
        ini.inivalue = *w.value;
        if (platform::Status s = ini.WriteIniValue(ini.consoledir, kSettingsFile, w.key, w.section);
            !s)
            return s;
    }
    return {};
}

}  // namespace console
