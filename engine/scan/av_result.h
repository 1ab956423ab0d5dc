// The antivirus engine's verdict on one part file, read back from the lines it appended to the
// report log during the message's whole-directory scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/run_context.h"

namespace engine {

// Characters of each result text (its caller's buffer of 100 less the terminator); a longer
// virus name is cut inside its quotes.
inline constexpr std::size_t kAvTextLength = 99;

struct AvResult {
    std::string virus;   // the virus name in double quotes, "Corrupted-File", or empty
    std::string status;  // "Disinfected", "Deleted", or empty
};

// Reads `report_path` from byte offset `mark` (the log's size before the scan; -1 means no
// foreground scan ran, and nothing is read). From the first line whose first byte is 0xFE on,
// the last of the lines that begin with `part_path` (without case; empty lines between them are
// passed over, any other line after one ends the reading) is judged: a status after the first
// TAB that begins with 'D' or 'I' gives "Disinfected" (for "disinfected:") or "Deleted", with
// the line's last blank-separated word as the virus; otherwise a line ending "corrupted." gives
// "Deleted" and "Corrupted-File". Anything else, and a report that cannot be read, gives empty
// texts.
AvResult read_av_result(std::string_view report_path, std::int64_t mark,
                        std::string_view part_path);

// The report's lines of one start, read once, for a caller that judges many part files by them:
// result_for(p) answers as read_av_result(report_path, mark, p) would have when it was read.
class AvReport {
public:
    static AvReport read(std::string_view report_path, std::int64_t mark);
    // The same from the run's report log, read through the descriptor its lines go out by.
    static AvReport read(const ReportLog& log, std::int64_t mark);
    AvResult result_for(std::string_view part_path) const;

private:
    // The report in the log's bytes from the mark on.
    static AvReport parse(std::string_view bytes);
    std::vector<std::string> lines_;  // those behind the report's first line, as read
};

}  // namespace engine
