// Golden traces of the header pass: every name.eml under data/headers/ is claimed (its lines
// ended with CR LF, as the host writes them) and read by the header pass; what it found, the
// report-log lines and the segment list with the header file's content must equal name.trace
// beside it. A new case is a new pair of files. With VARNHOLT_UPDATE_TRACES=1 the traces are
// written anew (read them before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/header/header_pass.h"
#include "engine/base/message_context.h"
#include "message_bench.h"
#include "segment_trace.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::escaped;

const char* outcome_text(HeaderOutcome o) {
    switch (o) {
    case HeaderOutcome::NotOpened: return "not opened";
    case HeaderOutcome::GiveBack: return "give back unchanged";
    case HeaderOutcome::KeepClaimed: return "keep claimed";
    case HeaderOutcome::Process: return "process";
    }
    return "?";
}

// A reserved work file shown without its random digits.
std::string shown_work_file(const std::string& path, const std::string& work_dir) {
    if (path.empty()) return "-";
    std::string name = path.substr(work_dir.size());
    std::size_t digits = name.find_first_not_of("0123456789", 1);
    return "WORK/#" + name.substr(digits);
}

std::string shown_display_name(const std::string& name, const std::string& body_file) {
    std::string stem = fs::path(body_file).stem().string();
    if (!stem.empty() && name.starts_with(stem)) return "#" + name.substr(stem.size());
    return name.empty() ? "-" : escaped(name);
}

std::string flag(const char* name, bool on) {
    return std::string(" ") + name + "=" + (on ? "1" : "0");
}

std::string summary(const MessageContext& m, HeaderOutcome outcome, const std::string& work_dir) {
    std::string out;
    out += std::string("outcome: ") + outcome_text(outcome) + "\n";
    out += "recipient: " + escaped(m.recipient) + flag("goes_outside", m.goes_outside) + "\n";
    out += "sender: " + escaped(m.sender) + flag("from_outside", m.from_outside) + "\n";
    out += "subject: " + escaped(m.subject) + "\n";
    out += "message_id: " + escaped(m.message_id) + "\n";
    out += "flags:" + flag("own_mail", m.own_mail) +
           flag("own_warning_subject", m.own_warning_subject) +
           flag("archive_copy", m.archive_copy) + flag("nozip", m.nozip) +
           flag("rebuild_requested", m.rebuild_requested) + "\n";
    out += "body: kind=" + std::to_string(static_cast<int>(m.body_kind)) + flag("uue", m.uue) +
           flag("body_is_attachment", m.body_is_attachment) + flag("scan_body", m.scan_body) +
           flag("multipart_mixed", m.multipart_mixed) + flag("digest", m.digest) + "\n";
    out += "body_file: " + shown_work_file(m.body_file, work_dir) + " " +
           shown_display_name(m.body_display_name, m.body_file) + "\n";
    out += "boundary: " + escaped(m.boundary_table[0]) + "\n";
    return out;
}

void replace_all(std::string& text, const std::string& from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
}

// The report log's lines, indented, with the bench's directories named as in the segment trace.
std::string log_lines(std::string report, const testing::MessageBench& bench) {
    replace_all(report, bench.queue_dir, "QUEUE");
    replace_all(report, bench.work_dir, "WORK");
    std::string out;
    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t lf = report.find('\n', start);
        if (lf == std::string::npos) lf = report.size();
        std::string_view line(report.data() + start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += "    " + escaped(line) + "\n";
        start = lf + 1;
    }
    return out;
}

std::string trace_of(const fs::path& eml) {
    testing::MessageBench bench;
    const std::string claimed = bench.claim("QL1", testing::crlf(testing::read_raw(eml)));
    MessageContext msg;
    HeaderOutcome outcome =
        header_pass(bench.run, msg, claimed, recipient_header_name(bench.run)).outcome;
    msg.message.reset();
    return summary(msg, outcome, bench.work_dir) + "log:\n" + log_lines(bench.report(), bench) +
           "segments:\n" +
           testing::segment_trace(msg.segments, {bench.work_dir, bench.queue_dir});
}

TEST(EngineHeaderTrace, EveryMessageOfTheFolderGivesItsTrace) {
    const fs::path folder = fs::path(VARNHOLT_SOURCE_DIR) / "engine/tests/data/headers";
    std::vector<fs::path> messages;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".eml") messages.push_back(entry.path());
    std::sort(messages.begin(), messages.end());
    ASSERT_FALSE(messages.empty()) << folder;

    const bool update = std::getenv("VARNHOLT_UPDATE_TRACES") != nullptr;
    for (const fs::path& eml : messages) {
        fs::path expected_file = eml;
        expected_file.replace_extension(".trace");
        const std::string actual = trace_of(eml);
        if (update) testing::write_raw(expected_file, actual);
        EXPECT_EQ(actual, testing::read_raw(expected_file)) << eml.filename().string();
    }
}

}  // namespace
}  // namespace engine
