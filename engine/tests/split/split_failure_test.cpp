// A work file of the split that cannot be created, whether the first or a later one, leaves the
// message claimed as it came, for the next run: no part of it is scanned or rebuilt from a file
// that lacks lines. The bench draws work-file names from a fixed seed, so the test takes every name
// the failing draw could find before the split comes to it.
#include <gtest/gtest.h>

#include <string>

#include "engine/queue/queue_pass.h"
#include "engine/base/work_names.h"
#include "message_bench.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::file_exists;
using testing::MessageBench;
using testing::read_raw;
using testing::write_raw;

constexpr std::string_view kMultipart =
    "X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
    "--b\r\nContent-Type: application/octet-stream; name=\"x.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n--b--\r\n";

constexpr std::string_view kUuencoded =
    "X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\n\r\n"
    "text\r\nbegin 644 x.exe\r\n\"35H`\r\n`\r\nend\r\n";

// Creates the files `<digits>.ATT` of draws first..first+attempts-1 of the bench's generator.
void take_names(const MessageBench& bench, int first) {
    WorkNames names;
    names.seed(MessageBench::kSeed);
    for (int draw = 1; draw < first + bounds::kRandomNameAttempts; ++draw) {
        const std::string name = names.draw();
        if (draw >= first) write_raw(bench.work_dir + "/" + name + ".ATT", "");
    }
}

TEST(EngineSplitFailure, AWorkFileThatCannotBeCreatedLeavesTheMessageClaimed) {
    struct Case {
        const char* what;
        std::string_view message;
        int failing_draw;  // the header file is the first draw, the body text file the second
    } cases[] = {
        {"the body text file", kMultipart, 2},
        {"the part file of a later attachment", kMultipart, 3},
        {"the file of a uuencoded block", kUuencoded, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBench bench;
        const std::string claimed = bench.claim("QL1", c.message);
        write_raw(bench.queue_dir + "/QL1.LCK", "");
        take_names(bench, c.failing_draw);

        ::testing::internal::CaptureStdout();
        scan_queue_directory(bench.run, bench.queue_dir, ScanMode::Queue);
        const std::string console = ::testing::internal::GetCapturedStdout();

        // Never given back unscanned: it waits for the next run, with the reason in the log.
        EXPECT_EQ(read_raw(claimed), c.message);
        EXPECT_FALSE(file_exists(bench.queue_dir + "/QL1.MSG"));
        EXPECT_TRUE(file_exists(bench.queue_dir + "/QL1.LCK"));
        EXPECT_NE(bench.report().find(claimed + " stays claimed for the next run: a work file "
                                                "could not be written: "),
                  std::string::npos)
            << bench.report();
        EXPECT_EQ(bench.report().find("Attachment: x.exe"), std::string::npos) << bench.report();
        // The console names the work directory and why no file could be made there.
        EXPECT_NE(console.find(bench.work_dir + ": "), std::string::npos) << console;
    }
}

}  // namespace
}  // namespace engine
