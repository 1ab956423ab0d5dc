// The message record in-process: whose it is (the claimed file it names, through a replacement),
// what it tells the next pass (the disclaimer carried, the quarantine files placed), records
// stopped at their creation or planted, and the sweep of a queue directory's records.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/base/message_record.h"
#include "engine/base/run_context.h"
#include "test_support.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::read_raw;
using testing::TempDir;
using testing::write_raw;

class Record : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(queue);
        fs::create_directories(quarantine);
        run.report.path = dir / "REPORT.LOG";
        write_raw(claimed, "the claimed message\r\n");
        write_raw(part, "an infected part");
    }
    // A pass that placed the part in the quarantine as `kept` and stopped.
    void placed_and_stopped() {
        MessageRecord record = MessageRecord::for_claimed(claimed);
        ASSERT_TRUE(record.note_placing(part, kept).ok());
        fs::copy_file(part, kept);
    }

    TempDir dir;
    std::string queue = dir / "queue";
    std::string quarantine = dir / "Q";
    std::string claimed = queue + "/QL1.MS_";
    std::string part = dir / "12345.ATT";
    std::string kept = quarantine + "/12345.ATT";
    RunContext run;
};

TEST_F(Record, ThePathIsTheClaimedFilesWithItsExtensionReplaced) {
    EXPECT_EQ(MessageRecord::path_for("/q/QL1.MS_"), "/q/QL1.VHR");
    EXPECT_EQ(MessageRecord::path_for("/q.d/QL1"), "/q.d/QL1.VHR");
}

TEST_F(Record, TheNextPassFindsThePartPlacedOnceWithItsBytes) {
    placed_and_stopped();
    struct Case {
        const char* what;
        std::function<void()> change;
        bool found;
        bool record_kept = true;
    } cases[] = {
        {"as it was", [] {}, true},
        {"the quarantine file changed", [&] { write_raw(kept, "an infected parT"); }, false},
        {"the quarantine file gone", [&] { fs::remove(kept); }, false},
        {"the claimed file is another message now",
         [&] {
             fs::remove(claimed);
             write_raw(claimed, "another claimed message\r\n");
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(queue);
        fs::remove_all(quarantine);
        fs::create_directories(queue);
        fs::create_directories(quarantine);
        write_raw(claimed, "the claimed message\r\n");
        placed_and_stopped();
        c.change();
        MessageRecord next = MessageRecord::for_claimed(claimed);
        EXPECT_EQ(next.placed_before(part), c.found ? std::optional<std::string>(kept) : std::nullopt);
        // One quarantine file answers one part of a pass.
        EXPECT_EQ(next.placed_before(part), std::nullopt);
        EXPECT_EQ(fs::exists(MessageRecord::path_for(claimed)), c.record_kept)
            << "a record beside another message goes";
    }
}

TEST_F(Record, AReplacementCarriesTheDisclaimerToTheNextPass) {
    const std::string out = queue + "/ql1.OUT";
    struct Case {
        const char* what;
        bool with_disclaimer;
        bool record_left;  // a file is written
    } cases[] = {
        {"with the disclaimer", true, true},
        {"without it, and nothing else to note", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(MessageRecord::path_for(claimed));
        write_raw(out, "the new message\r\n");
        MessageRecord record = MessageRecord::for_claimed(claimed);
        EXPECT_FALSE(record.carries_disclaimer());
        ASSERT_TRUE(record.note_replacement(out, c.with_disclaimer).ok());
        EXPECT_EQ(fs::exists(record.path()), c.record_left);
        // Before the rename the claimed file as it came is the record's, without it.
        EXPECT_FALSE(MessageRecord::for_claimed(claimed).carries_disclaimer());
        fs::rename(out, claimed);
        EXPECT_EQ(MessageRecord::for_claimed(claimed).carries_disclaimer(), c.with_disclaimer);
    }
}

TEST_F(Record, ARecordStoppedAtItsCreationOrPlantedNeverBlocksNorIsFollowed) {
    const std::string path = MessageRecord::path_for(claimed);
    const std::string target = dir / "target";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool refused;  // the notes fail and what is there stays
    } cases[] = {
        {"empty", [&] { write_raw(path, ""); }, false},
        {"cut inside its first line", [&] { write_raw(path, "VARNHOLT MES"); }, false},
        {"a file not of ours", [&] { write_raw(path, "other\r\n"); }, true},
        {"a directory", [&] { fs::create_directory(path); }, true},
        {"a link", [&] {
             write_raw(target, "precious");
             fs::create_symlink(target, path);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        c.plant();
        MessageRecord record = MessageRecord::for_claimed(claimed);
        EXPECT_EQ(!record.note_placing(part, kept).ok(), c.refused);
        if (c.refused) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
            if (fs::exists(target)) {
                EXPECT_EQ(read_raw(target), "precious");
            }
        } else {
            EXPECT_NE(read_raw(path).find(kept), std::string::npos);
        }
        fs::remove(target);
    }
}

TEST_F(Record, TheSweepRemovesTheRecordsOfMessagesNoLongerClaimed) {
    placed_and_stopped();
    const std::string other = queue + "/QL2.MS_";
    write_raw(other, "another message\r\n");
    ASSERT_TRUE(MessageRecord::for_claimed(other).note_placing(part, kept).ok());
    fs::remove(other);  // given back before its record went
    write_raw(queue + "/QL3.VHR", "not ours\r\n");

    sweep_message_records(run, queue);
    EXPECT_TRUE(fs::exists(MessageRecord::path_for(claimed))) << "its message is still claimed";
    EXPECT_FALSE(fs::exists(MessageRecord::path_for(other)));
    EXPECT_EQ(read_raw(queue + "/QL3.VHR"), "not ours\r\n");
    EXPECT_NE(read_raw(run.report.path).find("Removed " + MessageRecord::path_for(other)),
              std::string::npos);
}

}  // namespace
}  // namespace engine
