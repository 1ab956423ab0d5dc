// The search for the infected files of a message, through the built engine with the scripted
// fake antivirus engine: the attachments removed are those a scan of each file on its own would
// find (the files holding the fake's marker), found by halving the work files, with the number of
// antivirus starts the halving gives; an infection the message cannot lose with an attachment
// takes the whole message into the quarantine directory, or leaves it claimed without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "neighbours/mailsender/tests/mail_reader.h"
#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::file_exists;
using testing::read_raw;

// Attachment i of a message: "f<i>.bin", infected when `infected` names it.
Attachment numbered(std::size_t i, const std::set<std::size_t>& infected) {
    const std::string n = std::to_string(i);
    return {"f" + n + ".bin", infected.count(i) ? "file " + n + " FAKE-VIRUS:Worm" + n
                                                : "file " + n + " is clean"};
}

class RescanSearch : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        install_fake("[Fake]\r\nCode=0\r\nInfectedCode=4\r\n");
        // The virus warnings through the real mail sender, which delivers into LocalQ.
        warning_sections(
            {"VirusWarningToSender", "VirusWarningToRecipient", "VirusWarningToAdmin"});
    }

    // The bytes of every file in the quarantine directory, sorted.
    std::vector<std::string> quarantined() {
        std::vector<std::string> bytes;
        for (const std::string& name : names_in(quarantine))
            bytes.push_back(read_raw(quarantine + "/" + name));
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    }

    // The arguments of every re-scan name one work file or a directory below TEMP.
    void expect_rescans_in_work_dir() {
        const auto starts = fake_starts();
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_TRUE(starts[i].back().starts_with(program + "/TEMP/")) << starts[i].back();
    }
};

// The work files of such a message are its header, its text part, then its attachments, in that
// order (the message itself, scanned whole beside them, is left out of the search); the search
// halves that list (the first half the smaller one). The starts are the whole-directory scan plus
// two per infected group of more than one file, and one for the rebuilt message of a message
// that lost an attachment.
TEST_F(RescanSearch, RemovesWhatEachFileAloneWouldShowWithHalvingStarts) {
    struct Case {
        const char* what;
        std::size_t attachments;
        std::set<std::size_t> infected;  // positions among the attachments
        std::size_t starts;              // of the antivirus engine, all told
    } cases[] = {
        {"clean: the whole-directory scan alone", 8, {}, 1},
        {"one attachment, infected", 1, {0}, 5},
        {"second of two", 2, {1}, 5},
        {"first of 16 files", 14, {0}, 9},
        {"last of 16 files", 14, {13}, 9},
        {"middle of 16 files", 14, {6}, 9},
        {"two neighbours share their groups down to the last halving", 14, {0, 1}, 9},
        {"two far apart: one path each below the first halving", 14, {0, 13}, 15},
        {"three of 32 files", 30, {3, 17, 29}, 25},
        {"one of 64 files", 62, {40}, 13},
        {"every attachment infected", 5, {0, 1, 2, 3, 4}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        std::vector<Attachment> attachments;
        for (std::size_t i = 0; i < c.attachments; ++i)
            attachments.push_back(numbered(i, c.infected));
        const std::string m =
            queue(testing::multipart_message(attachments, "Files", "See the files."));
        claim();
        pass();

        const std::size_t starts = fake_starts().size();
        const std::size_t rebuilt_scan = c.infected.empty() ? 0 : 1;
        EXPECT_EQ(starts, c.starts + rebuilt_scan) << report();
        // About 2k log2(n) for k infected of n files, and one start for a clean message.
        const double files = static_cast<double>(c.attachments + 2);
        EXPECT_LE(starts - 1 - rebuilt_scan,
                  2 * c.infected.size() * std::ceil(std::log2(files)));
        expect_rescans_in_work_dir();

        // What scanning each file alone gives: exactly the marked attachments are gone.
        ASSERT_TRUE(file_exists(m + ".MSG")) << report();
        std::vector<std::string> kept{"See the files."};
        std::vector<std::string> removed;
        for (std::size_t i = 0; i < attachments.size(); ++i)
            (c.infected.count(i) ? removed : kept).push_back(attachments[i].bytes);
        EXPECT_EQ(leaf_parts(m + ".MSG"), kept);
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(quarantined(), removed) << "each infected attachment, and nothing else";
        for (std::size_t i : c.infected)
            EXPECT_TRUE(reported("Moving infected file " + attachments[i].name +
                                 " to Quarantine Directory.\r\n"))
                << report();
        EXPECT_EQ(warning_subjects().size(), c.infected.empty() ? 0u : 3u) << report();
    }
}

// A text part cannot be removed from its message: the message goes whole into the quarantine
// directory as it came, under its queue name, only the administrator is warned, and nothing of
// it is delivered. Without a quarantine directory it stays claimed and nobody is warned.
TEST_F(RescanSearch, InfectedTextPartTakesTheWholeMessage) {
    struct Case {
        const char* what;
        std::vector<Attachment> attachments;
        std::size_t starts;
        bool quarantine_set_up;
    } cases[] = {
        {"marker in the text only", {{"a.bin", "clean a"}, {"b.bin", "clean b"}}, 5, true},
        {"marker in the text and an attachment",
         {{"a.bin", "clean a"}, {"b.bin", "bad FAKE-VIRUS:Att.Worm"}}, 7, true},
        {"marker in the text, no quarantine directory",
         {{"a.bin", "clean a"}, {"b.bin", "clean b"}}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        set("General", "QuarantineDirectory", c.quarantine_set_up ? quarantine : "");
        const std::string m = queue(
            testing::multipart_message(c.attachments, "Files", "Read me FAKE-VIRUS:Text.Worm"));
        claim();
        const std::string bytes = read_raw(m + ".MS_");
        const std::string name = fs::path(m).filename().string();
        pass();

        EXPECT_EQ(fake_starts().size(), c.starts) << report();
        expect_rescans_in_work_dir();
        EXPECT_FALSE(file_exists(m + ".MSG")) << "nothing of it is delivered";
        EXPECT_TRUE(reported(" is no attachment.\r\n")) << report();
        if (c.quarantine_set_up) {
            EXPECT_EQ(names_in(quarantine), std::vector<std::string>{name + ".MSG"});
            EXPECT_EQ(read_raw(quarantine + "/" + name + ".MSG"), bytes) << "as it came";
            EXPECT_FALSE(file_exists(m + ".MS_"));
            EXPECT_FALSE(file_exists(m + ".LCK"));
            EXPECT_EQ(warning_subjects(), std::vector<std::string>{"VirusWarningToAdmin"})
                << report();
        } else {
            EXPECT_TRUE(names_in(quarantine).empty());
            expect_kept_without_quarantine(m, bytes, "it is infected beyond its attachments");
        }
    }
}

}  // namespace
}  // namespace engine
