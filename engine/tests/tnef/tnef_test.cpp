// The TNEF splitter over files laid out as real writers lay them out: the pieces and reports of a
// split, files rebuilt byte for byte, attachments removed and cleaned as the decoder of the
// Debian tnef package reads them back, and length fields that lie.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/tnef/tnef_split.h"
#include "platform/process.h"
#include "segment_trace.h"
#include "test_support.h"
#include "tnef_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::read_raw;
using testing::TnefWriter;
using testing::write_raw;

const std::string kFirst = "first attachment data\n";
const std::string kSecond = "second attachment, a little longer\n";

std::string two_attachments() {
    return TnefWriter()
        .message("Quarterly figures")
        .attachment("REPORT~1.DOC", kFirst, "quarterly-report.doc")
        .attachment("NOTES~1.TXT", kSecond, "meeting-notes.txt")
        .bytes();
}

class TnefTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work);
        run.report.path = dir / "REPORT.LOG";
        run.work_dir = work;
        run.names.seed(3);
    }
    // The TNEF file as the body split leaves it: a part body with the tnef flag, split.
    bool split(const std::string& bytes) {
        write_raw(file, bytes);
        msg.tnef = true;
        add_segment(msg, file, SegmentType::PartBody, SegmentKind::Base64, true, "winmail.dat", false);
        const bool made = tnef::split_tnef(run, msg, file);
        msg.tnef = false;
        return made;
    }
    platform::Status rebuild() { return tnef::rebuild_tnef(run, msg.segments, msg.segments.begin()); }
    std::vector<Segment*> pieces(SegmentType type) {
        std::vector<Segment*> found;
        for (Segment& s : msg.segments)
            if (s.type == type) found.push_back(&s);
        return found;
    }
    std::string report() {
        std::string text = read_raw(run.report.path);
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    }
    // What the independent decoder prints for the file, and its exit code.
    std::pair<int, std::string> decoder(const std::vector<std::string>& options) {
        const std::string out = dir / "tnef.out";
        std::string line = "/usr/bin/tnef";
        for (const std::string& o : options) line += " '" + o + "'";
        const int code = platform::run_and_wait({"/bin/sh", "-c", line + " '" + file + "' > '" + out + "' 2>&1"});
        return {code, read_raw(out)};
    }

    testing::TempDir dir;
    std::string work = dir / "TEMP";
    std::string file = work + "/500.ATT";
    RunContext run;
    MessageContext msg;
};

TEST_F(TnefTest, TwoAttachmentsGiveTheirPiecesAndReports) {
    ASSERT_TRUE(split(two_attachments()));
    EXPECT_EQ(testing::segment_trace(msg.segments, {work, dir.path()}, false, true),
              "7 1 1 WORK/#.ATT winmail.dat value=1 html=0 tnef\n"
              "10 0 1 WORK/#.ATT - value=0 html=0 tnef\n"
              "11 0 1 WORK/#.ATT - value=0 html=0 tnef\n"
              "12 0 1 WORK/#.ATT report~1.doc value=1 html=0 tnef\n"
              "13 0 1 WORK/#.ATT - value=0 html=0 tnef\n"
              "11 0 1 WORK/#.ATT - value=0 html=0 tnef\n"
              "12 0 1 WORK/#.ATT notes~1.txt value=1 html=0 tnef\n"
              "13 0 1 WORK/#.ATT - value=0 html=0 tnef\n"
              "14 0 1 WORK/#.ATT - value=0 html=0 tnef\n");
    const auto data = pieces(SegmentType::TnefData);
    EXPECT_EQ(read_raw(data[0]->file), kFirst);
    EXPECT_EQ(read_raw(data[1]->file), kSecond);
    EXPECT_EQ(report(), "TNEF Subject: Quarterly figures\n"
                        "TNEF-Attachment: report~1.doc (" + data[0]->file + ")\n"
                        "TNEF-Attachment: notes~1.txt (" + data[1]->file + ")\n");
    // Each attachment's properties, behind its data, stay with its checksum piece.
    const auto checksums = pieces(SegmentType::TnefChecksum);
    EXPECT_NE(read_raw(checksums[0]->file).find("quarterly-report.doc"), std::string::npos);
    EXPECT_NE(read_raw(checksums[1]->file).find("meeting-notes.txt"), std::string::npos);
    EXPECT_EQ(read_raw(pieces(SegmentType::TnefRest)[0]->file), "");
}

TEST_F(TnefTest, SplitThenRebuildReproducesTheFile) {
    const std::string two = two_attachments();
    struct Case {
        const char* what;
        std::string bytes;
        bool pieces;
    } cases[] = {
        {"two attachments", two, true},
        {"data before any title",
         TnefWriter().rend_data().attribute(2, TnefWriter::kAttachData, kFirst).bytes(), true},
        {"message attributes only", TnefWriter().message("no attachment").bytes(), false},
        {"a level that is neither 1 nor 2", two + std::string("\x03junk after it", 14), true},
        {"a message attribute after the attachments",
         TnefWriter().attachment("A.TXT", kFirst, "a.txt").message("late").bytes(), true},
        {"no TNEF file", "just text", false},
    };
    for (const Case& c : cases) {
        msg.reset();
        fs::remove(run.report.path);
        EXPECT_EQ(split(c.bytes), c.pieces) << c.what;
        EXPECT_TRUE(rebuild()) << c.what;
        EXPECT_EQ(read_raw(file), c.bytes) << c.what;
    }
    EXPECT_EQ(report(), "Seems not to be a TNEF file.\n");
}

TEST_F(TnefTest, ReportsOfOddFiles) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string reported;
        std::string first_title;
    } cases[] = {
        {"data before any title",
         TnefWriter().rend_data().attribute(2, TnefWriter::kAttachData, kFirst).bytes(),
         "TNEF-Attachment:  (", ""},
        {"coding error", TnefWriter().attachment("A.TXT", kFirst, "a.txt").raw("\x07").bytes(),
         "Coding Error in TNEF file.\n", "a.txt"},
        {"a title that is a path", TnefWriter().attachment("..\\..\\Windows\\Evil.EXE.", kFirst, "x").bytes(),
         "TNEF-Attachment: evil.exe (", "evil.exe"},
        {"a title of 1000 characters", TnefWriter().attachment(std::string(1000, 't'), kFirst, "x").bytes(),
         "TNEF-Attachment: " + std::string(259, 't') + " (", std::string(259, 't')},
        {"a title with a line end", TnefWriter().attachment("a\r\nb.txt", kFirst, "x").bytes(),
         "TNEF-Attachment: ab.txt (", "ab.txt"},
        {"a subject with a line end", TnefWriter().message("one\ntwo").attachment("A.TXT", kFirst, "a").bytes(),
         "TNEF Subject: onetwo\n", "a.txt"},
    };
    for (const Case& c : cases) {
        msg.reset();
        fs::remove(run.report.path);
        split(c.bytes);
        EXPECT_NE(report().find(c.reported), std::string::npos) << c.what << "\n" << report();
        const auto data = pieces(SegmentType::TnefData);
        ASSERT_FALSE(data.empty()) << c.what;
        EXPECT_EQ(data[0]->display_name, c.first_title) << c.what;
    }
}

// Length fields are outside input: a huge one is never allocated or read unit by unit.
TEST_F(TnefTest, LyingLengthsEndTheSplitWithOneReport) {
    const std::string head = TnefWriter().attachment("A.TXT", kFirst, "a.txt").bytes();
    const auto claiming = [&](std::uint8_t level, std::uint32_t id) {
        return head + static_cast<char>(level) + TnefWriter::le(id, 4) + TnefWriter::le(0xFFFFFFF0, 4) + "short";
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string reported;
    } cases[] = {
        {"bytes", claiming(2, 0x00069005), "Unexpected end of input in geti8().\n"},
        {"words", claiming(1, 0x00079999), "Unexpected end of input in geti16().\n"},
        {"longs", claiming(1, 0x00089006), "Unexpected end of input in geti32().\n"},
        {"a string", claiming(1, 0x00018004), "TNEF Subject: short\nUnexpected end of input in geti16().\n"},
        {"a title", claiming(2, 0x00018010), "Unexpected end of input in geti16().\n"},
        {"data", claiming(2, 0x0006800F), "Unexpected end of input in geti16().\n"},
        {"a cut length field", head + "\x02" + TnefWriter::le(0x0006800F, 4) + "\x01",
         "Unexpected end of input in geti32().\n"},
    };
    for (const Case& c : cases) {
        msg.reset();
        fs::remove(run.report.path);
        EXPECT_TRUE(split(c.bytes)) << c.what;
        EXPECT_TRUE(report().ends_with(")\n" + c.reported)) << c.what << "\n" << report();
        // Nothing of the file is lost: the pieces and the length fields make it up.
        std::uint64_t total = 0;
        for (const Segment& s : msg.segments)
            if (s.type >= SegmentType::TnefHead) total += fs::file_size(s.file);
        EXPECT_EQ(total + 4 * pieces(SegmentType::TnefData).size(), c.bytes.size()) << c.what;
    }
}

TEST_F(TnefTest, RemovedAndCleanedAttachmentsAsTheDecoderReadsThem) {
    struct Case {
        const char* what;
        SegmentStatus first, second;
        std::string cleaned;  // new content of the first attachment when cleaned
        std::string listing;
    } cases[] = {
        {"second removed", SegmentStatus::Present, SegmentStatus::Removed, "",
         "quarterly-report.doc\t|\tquarterly-report.doc\n"},
        {"first removed", SegmentStatus::Removed, SegmentStatus::Present, "",
         "meeting-notes.txt\t|\tmeeting-notes.txt\n"},
        {"first cleaned", SegmentStatus::Cleaned, SegmentStatus::Present, "cleaned, and longer than before\n",
         "quarterly-report.doc\t|\tquarterly-report.doc\nmeeting-notes.txt\t|\tmeeting-notes.txt\n"},
    };
    for (const Case& c : cases) {
        msg.reset();
        ASSERT_TRUE(split(two_attachments())) << c.what;
        auto data = pieces(SegmentType::TnefData);
        data[0]->status = c.first;
        data[1]->status = c.second;
        if (!c.cleaned.empty()) write_raw(data[0]->file, c.cleaned);
        ASSERT_TRUE(rebuild()) << c.what;
        EXPECT_EQ(decoder({"-t"}), std::make_pair(0, c.listing)) << c.what;

        const std::string out = dir / ("decoded-" + std::to_string(&c - cases));
        fs::create_directories(out);
        EXPECT_EQ(decoder({"-C", out}).first, 0) << c.what;
        if (c.second == SegmentStatus::Removed) {
            EXPECT_EQ(read_raw(out + "/quarterly-report.doc"), kFirst) << c.what;
        }
        if (c.first == SegmentStatus::Removed) {
            EXPECT_EQ(read_raw(out + "/meeting-notes.txt"), kSecond) << c.what;
        }
        if (c.first == SegmentStatus::Cleaned) {
            EXPECT_EQ(read_raw(out + "/quarterly-report.doc"), c.cleaned) << c.what;
        }
    }
}

TEST_F(TnefTest, AnIncompleteListOfPiecesLeavesTheFileAsItWas) {
    const std::string bytes = two_attachments();
    ASSERT_TRUE(split(bytes));
    auto rest = std::prev(msg.segments.end());
    rest->type = SegmentType::PartBody;  // as if the list ended before the last piece
    EXPECT_FALSE(rebuild());
    EXPECT_EQ(read_raw(file), bytes);
}

}  // namespace
}  // namespace engine
