/*
 * Builds the golden trace text of a body split and finds its case files. split_trace writes the
 * flag, splice and inventory lines, then each logged line, then the segment trace. The digit runs
 * that begin the segments' work-file names are gathered first by work_stems, so shown_line can
 * mask those runs in the logged lines. segments_section finds the segments part again by the same
 * header line that split_trace writes.
 */
#include "split_traces.h"

#include <algorithm>
#include <set>

#include "engine/attachments/zip_inventory.h"

namespace engine::testing {

namespace fs = std::filesystem;

namespace {

// One constant for both writing and finding the section, so segments_section always cuts at the
// line split_trace wrote.
constexpr std::string_view kSegmentsLine = "segments:\n";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string flag(bool on) { return on ? "1" : "0"; }

// What the inventory made of the split: whether the message's attachments are scanned.
std::string inventory_result(Inventory inventory) {
    switch (inventory) {
    case Inventory::Others: return "scanned";
    case Inventory::None: return "none";
    case Inventory::GenericOnly: return "generic only";
    }
    // A value outside the three named cases still shows in the trace, as its number.
    return std::to_string(static_cast<int>(inventory));
}

// The digits that begin the names of the work files the segments name.
std::set<std::string, std::less<>> work_stems(const MessageContext& msg, const TraceDirs& dirs) {
    std::set<std::string, std::less<>> stems;
    for (const Segment& s : msg.segments) {
        // The slash keeps a sibling directory such as "/w2" from passing for work directory "/w";
        // with "/w", file "/w/123456.ATT" gives stem "123456".
        if (!s.file.starts_with(dirs.work_dir + "/")) continue;
        std::string_view name = std::string_view(s.file).substr(dirs.work_dir.size() + 1);
        std::size_t end = 0;
        while (end < name.size() && is_digit(name[end])) ++end;
        if (end > 0) stems.insert(std::string(name.substr(0, end)));
    }
    return stems;
}

// A logged line with the work directory written WORK and every run of digits that is a work
// file's written "#".
std::string shown_line(std::string_view line, const TraceDirs& dirs,
                       const std::set<std::string, std::less<>>& stems) {
    std::string text(line);
    // The directory is replaced before digit runs are read, so digits inside the temporary path
    // never reach the masking below.
    for (std::size_t at = text.find(dirs.work_dir); at != std::string::npos;
         at = text.find(dirs.work_dir, at))
        text.replace(at, dirs.work_dir.size(), "WORK");
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end])) ++end;
        if (end == i) {
            out += text[i++];
            continue;
        }
        const std::string run = text.substr(i, end - i);
        // Only whole runs equal to a stem are masked: with stem "123456", "123456.ATT" becomes
        // "#.ATT", while "1234567" or a byte count stays as written.
        out += stems.count(run) ? "#" : run;
        i = end;
    }
    return escaped(out);
}

}  // namespace

std::vector<fs::path> split_trace_messages() {
    const fs::path folder = fs::path(VARNHOLT_SOURCE_DIR) / "engine/tests/data/split";
    std::vector<fs::path> messages;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".eml") messages.push_back(entry.path());
    // The directory iterator gives no set order, so sorting keeps the cases running in name order.
    std::sort(messages.begin(), messages.end());
    return messages;
}

std::string split_trace(const MessageContext& msg, bool complete, std::string_view logged,
                        const TraceDirs& dirs) {
    const SpliceOffsets& splice = msg.segments.splice();
    std::string out = "split: complete=" + flag(complete) +
                      " scan_body=" + flag(msg.scan_body) + " depth=" + std::to_string(msg.depth) +
                      "\n";
    out += "splice: first=" + std::to_string(splice.first) + " html=" + flag(splice.first_html) +
           " second=" + std::to_string(splice.second) + " html=" + flag(splice.second_html) + "\n";
    out += "inventory: " + inventory_result(msg.inventory) +
           " attachments=" + std::to_string(msg.attachment_count) + "\n";
    out += "reported:\n";
    const auto stems = work_stems(msg, dirs);
    // A last line without LF is still taken; the CR of each CR LF line end is dropped, and empty
    // lines are left out.
    for (std::size_t start = 0; start < logged.size();) {
        std::size_t lf = logged.find('\n', start);
        if (lf == std::string_view::npos) lf = logged.size();
        std::string_view line = logged.substr(start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) out += "    " + shown_line(line, dirs, stems) + "\n";
        start = lf + 1;
    }
    out += std::string(kSegmentsLine) + segment_trace(msg.segments, dirs, true, true);
    return out;
}

std::string_view segments_section(std::string_view trace) {
    const std::size_t at = trace.find(kSegmentsLine);
    // A trace without the segments line gives an empty view.
    return at == std::string_view::npos ? std::string_view{} : trace.substr(at);
}

}  // namespace engine::testing
