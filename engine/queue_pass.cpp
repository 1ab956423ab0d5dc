// The smallest queue directory pass: every claimed file is announced in the report log and given
// back to the host unchanged. The message pipeline takes its place between the two.
#include "engine/queue_pass.h"

#include <cstdio>

#include "engine/bounds.h"
#include "engine/paths.h"
#include "engine/report_log.h"
#include "engine/streams.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/textstream.h"

namespace engine {

namespace {

constexpr std::string_view kSeparator =
    "-----------------------------------------------------------\n";

// "Www Mmm dd hh:mm:ss yyyy" in local time.
std::string time_text(const platform::LocalTime& t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[32];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[t.weekday % 7],
                  kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
    return text;
}

// Back to the host's queue under its .MSG name. The move never replaces: a .MSG of that name
// is another message, and the claimed file then stays for the next run.
void give_back(const RunContext& ctx, const std::string& claimed) {
    std::string queued = queue_name(claimed);
    (void)platform::set_normal_attributes(claimed);
    if (auto moved = platform::move_noreplace(claimed, queued); !moved) {
        log_message(ctx, "%s\n", moved.error().text);
        log_message(ctx, "\nUnable to Move File %s to %s\n!!!", claimed, queued);
    }
    (void)delete_file(message_lock_name(claimed));
}

// Reads the message's header up to its empty line while holding the file with deny sharing; a
// file another program holds is given back as it is.
void read_header(const std::string& claimed) {
    auto message = platform::TextStream::open(claimed, platform::TextStream::Mode::Read, false,
                                              true);
    if (!message) return;
    std::string line;
    while (read_text_line(message.value(), bounds::kMessageLine, line) && !line.empty()) {
    }
}

}  // namespace

std::string queue_name(std::string_view claimed_path) {
    std::string name(claimed_path);
    if (!name.empty()) name.back() = 'G';
    return name;
}

std::string message_lock_name(std::string_view claimed_path) {
    std::string name(claimed_path.substr(0, claimed_path.size() < 3 ? 0 : claimed_path.size() - 3));
    return name + "LCK";
}

void scan_queue_directory(RunContext& ctx, std::string_view directory, std::string_view,
                          ScanMode) {
    const std::string progress = ctx.run_dir + "VARNHOLT.SEM";
    const std::string stop = ctx.run_dir + "EXITSCAN.SEM";
    for (const auto& entry : platform::find_files(directory, "*.MS_")) {
        if (entry.is_directory) continue;
        std::string claimed = platform::join_path(directory, entry.name);
        ctx.claimed = true;
        log_message(ctx, "\n");
        log_message(ctx, kSeparator);
        log_message(ctx, "%s\nProcessing %s\n\n", time_text(platform::local_now()),
                    queue_name(claimed));
        read_header(claimed);
        give_back(ctx, claimed);
        (void)create_empty_file(progress);
        if (platform::exists(stop)) break;
    }
}

}  // namespace engine
