// What the set-up writes: every key of VARNHOLT.INI with its default, the host's hook keys in
// QUILLET.INI and the dispatcher's program entry in Tesmurak.ini, as one table in the order the
// set-up writes them. A missing key is appended to the end of its section and a missing section
// to the end of the file, so this order is also the layout of a fresh settings file.
//
// Section and key names keep the spellings the set-up has always written ("general" for
// Apppath, "ZipUnZip" for the last keys, CreateProcessNowsem, ...); readers compare them
// without case.
#pragma once

#include <span>
#include <string_view>

namespace console::schema {

enum class File {
    Settings,      // consoledir/varnholt.ini
    HostSettings,  // hostdir/quillet.ini
    Dispatcher,    // consoledir/tesmurak.ini
};

enum class Writing {
    WhenMissing,  // only when the key reads back blank
    Always,       // replaces whatever stood there
    HostBinding,  // when missing; always when the set-up points the system at a chosen host
};

enum class Value {
    Text,                // the text itself
    UnderConsoleDir,     // consoledir followed by the text
    HostDir,             // hostdir
    LocalWait,           // "-1" or "0" by the host's [Version] Version
    InputMailDirectory,  // the host's queue directories; not written when it names no local queue
};

struct Entry {
    File file;
    std::string_view section;
    std::string_view key;
    Value value;
    std::string_view text;
    Writing writing;
};

std::span<const Entry> entries();

}  // namespace console::schema
