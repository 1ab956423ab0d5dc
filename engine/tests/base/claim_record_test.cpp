// The claim record in-process: the first take writes it, the engine's own replacement joins it,
// a change from outside shows, and the sweep of a queue directory removes the records of
// messages no longer claimed while it leaves those of claimed ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/base/claim_record.h"
#include "test_support.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_raw;

class Claim : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(queue);
        write_raw(claimed, "the claimed message\r\n");
    }

    TempDir dir;
    std::string queue = dir / "queue";
    std::string claimed = queue + "/QL1.MS_";
};

TEST_F(Claim, TheFirstTakeIsRecordedAndTheEnginesOwnReplacementKnown) {
    EXPECT_EQ(claim_record_path(claimed), queue + "/QL1.VHC");
    EXPECT_EQ(look_at_claim(claimed).look, ClaimLook::Taken);
    EXPECT_EQ(look_at_claim(claimed).look, ClaimLook::Same);

    const std::string replacement = queue + "/QL1.NEW";
    write_raw(replacement, "the rebuilt message, longer than it was\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(replacement.c_str(), &st), 0);
    ASSERT_TRUE(record_replacement(claimed, st).ok());
    fs::rename(replacement, claimed);
    EXPECT_EQ(look_at_claim(claimed).look, ClaimLook::Same) << "the engine's own replacement";

    fs::remove(claimed);
    write_raw(claimed, "written from outside\r\n");
    const ClaimCheck changed = look_at_claim(claimed);
    EXPECT_EQ(changed.look, ClaimLook::Changed);
    EXPECT_FALSE(changed.change.empty());
}

TEST_F(Claim, TheSweepRemovesTheRecordsOfMessagesNoLongerClaimed) {
    ASSERT_EQ(look_at_claim(claimed).look, ClaimLook::Taken);
    const std::string other = queue + "/QL2.MS_";
    write_raw(other, "another message\r\n");
    ASSERT_EQ(look_at_claim(other).look, ClaimLook::Taken);
    fs::remove(other);  // gone while claimed (a scanner deleted it)
    // A claimed file listed in another spelling keeps its record as well.
    const std::string lower = queue + "/ql3.ms_";
    write_raw(lower, "a third message\r\n");
    ASSERT_EQ(look_at_claim(lower).look, ClaimLook::Taken);

    sweep_claim_records(queue, {"QL1.MS_", "ql3.ms_"});
    EXPECT_TRUE(fs::exists(claim_record_path(claimed))) << "its message is still claimed";
    EXPECT_TRUE(fs::exists(claim_record_path(lower))) << "its message is still claimed";
    EXPECT_FALSE(fs::exists(claim_record_path(other))) << "its message is gone";
    EXPECT_EQ(look_at_claim(claimed).look, ClaimLook::Same);
}

}  // namespace
}  // namespace engine
