// The run-wide values of one engine run, set once at start-up and passed to every stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bounds.h"
#include "engine/base/work_names.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/profile.h"
#include "platform/unique_fd.h"

namespace engine {

// Where log_message writes besides the console. Both texts are empty until start-up knows the
// report path; until then every line reaches the console only.
struct ReportLog {
    std::string path;         // REPORT.LOG in [General] ReportDirectory, else in the run directory
    std::string av_switch;    // "/WA=" followed by the path: the antivirus engine's report switch

    // The log as the engine's last append left it. While the file is still that file at that
    // size, nobody else (the antivirus engine, the mail sender) has written to it since, and its
    // last byte is known without reading it.
    struct End {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        char last_byte = 0;
    };
    mutable std::optional<End> our_end;

    // The log held open (append mode) for the engine's lines. It is opened again only when a
    // stat of the path shows another file there (the log was flushed, rotated or replaced), or
    // after another program was given the log.
    struct Held {
        platform::UniqueFd fd;
        std::string path;      // the report path it was opened for
        std::string spelling;  // the name it was opened under, as it is spelled on disk
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool readable = true;  // opened for reading too
    };
    mutable std::optional<Held> held;

    // The antivirus engine or the mail sender was given the log and may have written to it: the
    // next line opens it anew and reads its last byte from the file.
    void written_by_someone_else() const {
        held.reset();
        our_end.reset();
    }

    bool enabled() const { return !path.empty(); }
};

// Names read from one file, kept with what a stat showed of it when they were read.
struct DomainsFromFile {
    std::string path;         // the file as it was found on disk
    platform::ReadStamp stamp;
    std::vector<std::string> domains;
};

// A program and its working directory as a check found them, spelled as on disk.
struct CheckedProgram {
    std::string program;
    std::string directory;
};

// What a pass over a directory works on.
enum class ScanMode {
    Mailbox = 0,  // the engine claims the mailbox files itself
    Queue = 1,    // the host's queue: only files claimed outside the engine are touched
};

struct RunContext {
    std::string run_dir;               // the program's directory, with a final '/'
    std::string version;               // [General] Version of VERINFO.INI, at most five characters
    std::optional<platform::LockFile> lock;  // VARNHOLT.LCK, held for the whole run
    std::string settings_file;         // VARNHOLT.INI in the run directory
    std::string work_dir;              // <run dir>/TEMP, without a final '/'
    std::string host_dir;              // [General] apppath; empty when not set
    std::string host_settings_file;    // QUILLET.INI in the host directory; empty without one
    int host_major_version = 2;        // 2 or 3
    bool host_35 = false;              // the host's version is 3.5 or later
    bool first_reinit = false;         // this run did the one-time multipop reset of a 3.5 host
    ReportLog report;
    std::string host_domain;           // [domain] DomainName of the host, at most 99 characters
    std::string outbound_domain;       // [special] OutBoundDomain of the host, at most 99 characters
    bool claimed = false;              // a claimed message file was met somewhere in the pass
    bool pass_stopped = false;         // a message could not be scanned: the pass ends after it
    WorkNames names;                   // digits of work-file names
    // The spelling on disk of the names of the program directory, read again only after the
    // directory changed: names only, never what a file holds. See program_file.
    mutable std::optional<platform::CachedDirectory> file_names;
    // The settings file as last read, answered from only while a stat of the file shows it
    // unchanged, and read anew at the start of every message, which is also when another
    // spelling of its name is looked for. See read_setting.
    mutable std::optional<platform::profile::Reader> settings_reader;
    // The host's domain files, kept as last read while a stat of each shows it unchanged: the
    // local domains TRANSLAT.DAT maps to, and DOMAINS.DAT (whose section names are domains).
    mutable DomainsFromFile translat_domains;
    mutable std::optional<platform::profile::Reader> domains_reader;
    // The antivirus engine as the check before a message's scan found it startable, taken by the
    // next start of that message, which then does not look at it again; dropped when the next
    // message is taken.
    mutable std::optional<CheckedProgram> antivirus_checked;
    // Whether anything acts on VHTEMP (an on-access scanner), found out before the first
    // background scan of the run; nothing until then.
    std::optional<bool> on_access_scanner;
};

// `path` (a file of the program directory, or any file) under the spelling it has on disk, as
// platform::resolve gives it, without listing the directory for every call.
std::string program_file(const RunContext& ctx, std::string_view path);

// Whether anything of that name, in any spelling, is there now, as platform::exists tells it.
bool program_file_exists(const RunContext& ctx, std::string_view path);

// One key of [General] of the settings file, cut to the 2000-character key buffer. A missing key
// and an empty value are the same: the empty text. Every key is read when it is needed and
// answered as the file is at that moment: from the run's settings reader, which reads the file
// again whenever a stat of it shows a change (every writer of the system replaces it by rename).
std::string read_general_key(const RunContext& ctx, std::string_view key);

// One key of any section of the settings file, with a default and a buffer size (the value holds
// at most buffer_size - 1 characters).
std::string read_setting(const RunContext& ctx, std::string_view section, std::string_view key,
                         std::string_view fallback = {},
                         std::size_t buffer_size = bounds::kKeyBuffer);

// The next key read reads the settings file anew, whatever a stat of it shows, and looks for
// its name's spelling again: each message begins with the file as it is then.
void read_settings_anew(const RunContext& ctx);

// The settings file as it is now, for a group of keys needed together: taken once, each key
// answered as read_setting() would have answered it at that moment.
class SettingsSnapshot {
public:
    explicit SettingsSnapshot(const RunContext& ctx);
    std::string read(std::string_view section, std::string_view key,
                     std::string_view fallback = {},
                     std::size_t buffer_size = bounds::kKeyBuffer) const {
        return file_.read(section, key, fallback, buffer_size);
    }

private:
    platform::profile::Snapshot file_;
};

// A switch is on when its value begins with "1"; the engine looks at nothing else.
inline bool switch_on(std::string_view value) { return !value.empty() && value.front() == '1'; }

}  // namespace engine
