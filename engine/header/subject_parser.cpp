/*
 * Parses a Subject header field into the commands and flags it carries, and performs the
 * urgent-update kick. parse_subject takes the value after "Subject:" and keeps a cut copy for
 * logging. It tests that cut copy for the product word and the "Urgent Update" and "(Archive
 * Copy)" prefixes; only the nozip line is built from the uncut value. urgent_update runs apart
 * from parsing: it writes a downloader log line and broadcasts the update message, then starts the
 * downloader unless the settings forbid it.
 */
#include "engine/header/subject_parser.h"

#include <ctime>

#include "engine/header/header_parsers.h"
#include "engine/base/paths.h"
#include "engine/base/programs.h"
#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"

namespace engine {

namespace {

constexpr std::string_view kNozip = "nozip";
constexpr std::string_view kUrgentUpdate = "Urgent Update";
constexpr std::string_view kArchiveCopy = "(Archive Copy)";
constexpr std::string_view kReply = "Re:";
constexpr std::string_view kProductWord = "Varnholt";
constexpr std::string_view kCutMark = "...";
// The registered message that makes the tray controller check for updates at once.
constexpr std::string_view kUpdateNowMessage = "UM_UPDATENOW";
constexpr std::string_view kDownloader = "download.exe";
constexpr std::string_view kDownloaderLog = "download.log";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The subject names the product outside a reply: the first capital V begins the product word.
bool names_the_product(std::string_view subject) {
    // Replies are never own warning subjects, whatever they name.
    if (platform::istarts_with(subject, kReply)) return false;
    // The search for the first letter is case-sensitive, and only that first match is compared,
    // ignoring case: "Virus in " followed by the product word gives false, since the first capital
    // V begins "Virus".
    std::size_t v = subject.find(kProductWord.front());
    return v != std::string_view::npos && platform::iequals(subject.substr(v, kProductWord.size()),
                                                            kProductWord);
}

// The current local time in the runtime's date text, without its line end.
std::string ctime_text() {
    std::time_t now = std::time(nullptr);
    char text[64];  // ctime_r writes 26 characters
    // On failure the text is empty and the log line carries no date.
    if (!ctime_r(&now, text)) return {};
    // trim_right drops the line end that ctime_r ends its text with.
    return std::string(trim_right(text));
}

void note_in_downloader_log(RunContext& run) {
    std::string log_dir =
        read_setting(run, "Config", "LogFilePath", {}, bounds::kKeyBuffer);
    // Without a LogFilePath setting no log line is written at all.
    if (log_dir.empty()) return;
    // The downloader writes beside itself when the setting names no directory.
    if (!directory_exists(log_dir)) log_dir = run.run_dir;
    // The leading line end sets each note apart from what the log already holds.
    std::string line = format_log_text("\n%s: URGENT UPDATE Message. Kicking in auto updater\n",
                                       ctime_text());
    (void)append_text(platform::join_path(log_dir, kDownloaderLog), line, true);
}

void start_downloader(RunContext& run) {
    std::string program = platform::resolve(platform::join_path(run.run_dir, kDownloader));
    // A missing downloader is only logged; urgent_update has nothing further to do.
    if (!platform::is_regular_file(program)) {
        log_message(run, "Update Kick failed.  Unable to find %s\n", program);
        return;
    }
    log_message(run, "URGENT UPDATE Kick-in: Executing %s\n", program);
    // Not waited for: the downloader outlives the engine, and inherits none of its files.
    if (auto started = platform::start_process({program}); !started)
        report_last_error(run, started.error());
}

}  // namespace

std::string cut_subject(std::string_view value) {
    // With the header's figures, a 349-character value stays whole, and a 400-character one
    // becomes its first 346 characters plus "...", 349 in all.
    if (value.size() < bounds::kSubjectCutAt) return std::string(value);
    return std::string(value.substr(0, bounds::kSubjectKept)) + std::string(kCutMark);
}

std::optional<std::string> nozip_subject_line(std::string_view value) {
    std::string letters;
    // Only letters of the first span count, folded to lower case, so "No-Zip" and "n o z i p" both
    // give "nozip".
    for (char c : value.substr(0, bounds::kNozipSpan))
        if (is_letter(c)) letters.push_back(platform::fold_lower(c));
    if (!letters.starts_with(kNozip)) return std::nullopt;
    // Only letters reach `letters`, so once the check above passed, the first p or P in the value
    // is the command's own last letter and is always found.
    std::size_t p = value.find_first_of("pP");
    std::string_view rest = value.substr(p + 1);
    while (!rest.empty() && !is_letter(rest.front())) rest.remove_prefix(1);
    return "Subject: " + std::string(rest);
}

void urgent_update(RunContext& run) {
    // The log line and the broadcast come before the RunDownload check, so they happen even when
    // the downloader is not started.
    note_in_downloader_log(run);
    broadcast_registered_message(kUpdateNowMessage);
    std::string run_download = read_general_key(run, "RunDownload");
    // A missing or empty RunDownload starts the downloader; only a leading '0' stops it.
    if (!run_download.empty() && run_download.front() == '0') return;
    start_downloader(run);
}

std::optional<SubjectField> parse_subject(std::string_view line) {
    auto value = header_field(line, "Subject");
    if (!value) return std::nullopt;
    SubjectField found;
    // The flags below test this cut subject; only the nozip line uses the whole value.
    found.subject = cut_subject(*value);
    found.own_warning_subject = names_the_product(found.subject);
    found.nozip_line = nozip_subject_line(*value);
    // Both prefix tests ignore case.
    found.urgent_update = platform::istarts_with(found.subject, kUrgentUpdate);
    found.archive_copy = platform::istarts_with(found.subject, kArchiveCopy);
    return found;
}

}  // namespace engine
