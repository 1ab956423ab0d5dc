// The queue pass called in-process: mailbox mode's claim beside a claimed file of the same name,
// and the paths a run of the engine cannot set up from outside (a claimed file held open, a work
// directory that is gone).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/queue/queue_pass.h"
#include "message_bench.h"
#include "platform/textstream.h"

namespace engine {
namespace {

using testing::file_exists;
using testing::MessageBench;
using testing::read_raw;
using testing::write_raw;

constexpr std::string_view kMessage = "From: a@example.org\r\nSubject: hi\r\n\r\nbody\r\n";

TEST(EngineQueuePass, MailboxModeClaimsWithoutReplacingAClaimedFile) {
    MessageBench bench;
    write_raw(bench.queue_dir + "/QL1.MSG", kMessage);
    write_raw(bench.queue_dir + "/QL2.MSG", "the user's newer message");
    write_raw(bench.queue_dir + "/QL2.MS_", kMessage);
    scan_queue_directory(bench.run, bench.queue_dir, ScanMode::Mailbox);

    EXPECT_EQ(read_raw(bench.queue_dir + "/QL1.MSG"), kMessage) << "claimed and given back";
    EXPECT_FALSE(file_exists(bench.queue_dir + "/QL1.MS_"));
    EXPECT_EQ(read_raw(bench.queue_dir + "/QL2.MSG"), "the user's newer message");
    EXPECT_EQ(read_raw(bench.queue_dir + "/QL2.MS_"), kMessage) << "stays claimed";
    const std::string log = bench.report();
    EXPECT_NE(log.find("\r\nUnable to Move File " + bench.queue_dir + "/QL2.MSG to " +
                       bench.queue_dir + "/QL2.MS_\r\n!!!"),
              std::string::npos)
        << log;
    EXPECT_TRUE(bench.run.claimed);
}

TEST(EngineQueuePass, MessagesThatCannotBeReadStayClaimedWithTheReason) {
    struct Case {
        const char* what;
        bool held_by_another;
        bool work_dir_gone;
        std::string reason;  // behind "stays claimed for the next run: "
    } cases[] = {
        {"held open by another program", true, false, "cannot open "},
        {"no header file can be made", false, true, "a work file could not be written: "},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        const std::string claimed = bench.claim("QL1", kMessage);
        write_raw(bench.queue_dir + "/QL1.LCK", "");
        std::optional<platform::TextStream> holder;
        if (c.held_by_another) {
            auto held = platform::TextStream::open(claimed, platform::TextStream::Mode::Read,
                                                   false, true);
            ASSERT_TRUE(held.ok());
            holder.emplace(std::move(held).value());
        }
        if (c.work_dir_gone) std::filesystem::remove_all(bench.work_dir);
        scan_queue_directory(bench.run, bench.queue_dir, ScanMode::Queue);
        holder.reset();

        EXPECT_EQ(read_raw(claimed), kMessage) << c.what;
        EXPECT_FALSE(file_exists(bench.queue_dir + "/QL1.MSG")) << c.what;
        EXPECT_TRUE(file_exists(bench.queue_dir + "/QL1.LCK")) << c.what;
        EXPECT_NE(bench.report().find(claimed + " stays claimed for the next run: " + c.reason),
                  std::string::npos)
            << c.what << bench.report();
        EXPECT_EQ(bench.report().find("Not processing"), std::string::npos) << c.what;
        EXPECT_FALSE(bench.run.pass_stopped) << c.what << ": the next message is tried";
        EXPECT_TRUE(file_exists(bench.program_dir + "/VARNHOLT.SEM")) << c.what;
    }
}

}  // namespace
}  // namespace engine
