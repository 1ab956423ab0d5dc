// Unpacking zips into a directory (every refusal, all or nothing, the caps), and incoming zips
// replaced by their members in a segment list built as the body split builds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/strings.h"
#include "engine/attachments/zip_inventory.h"
#include "engine/attachments/zip_members.h"
#include "engine/attachments/zip_members_incoming.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "segment_trace.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::read_raw;
using testing::write_raw;
using testing::ZipMember;

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work);
        run.report.path = dir / "REPORT.LOG";
        run.settings_file = dir / "VARNHOLT.INI";
        run.work_dir = work;
        run.names.seed(7);
    }
    // The report log as written, with its CR LF line ends read as LF.
    std::string report() {
        std::string text = read_raw(run.report.path);
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    }
    std::vector<std::string> files_in(const std::string& path) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDir dir;
    std::string work = dir / "TEMP";
    RunContext run;
};

// A fresh unpack directory for each unzip.
std::string fresh_dir(const std::string& root, int n) {
    const std::string path = root + "/unpack" + std::to_string(n);
    fs::create_directories(path);
    return path;
}

TEST_F(ZipTest, UnpacksEveryMemberWithItsTime) {
    const std::string zip = dir / "three.zip";
    const std::string big(200000, 'x');
    testing::write_zip(zip, {{"Report.DOC", "report text", 0x5A6B3C4D},
                             {"data.bin", std::string("\0\1\2\xff", 4), 0x4A210000},
                             {"big.txt", big, 0x5A6B3C4D}});
    const std::string out = fresh_dir(dir.path(), 0);
    UnzipBudget budget;
    ASSERT_EQ(unzip_to_dir(run, zip, out, budget), kZipOk) << report();
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"Report.DOC", "big.txt", "data.bin"}));
    EXPECT_EQ(read_raw(out + "/Report.DOC"), "report text");
    EXPECT_EQ(read_raw(out + "/data.bin"), std::string("\0\1\2\xff", 4));
    EXPECT_EQ(read_raw(out + "/big.txt"), big);
    EXPECT_EQ(file_dos_time(out + "/Report.DOC"), 0x5A6B3C4Du);
    EXPECT_EQ(file_dos_time(out + "/data.bin"), 0x4A210000u);
    EXPECT_EQ(budget.members_left, kMaxUnpackedMembers - 3);
    EXPECT_EQ(budget.bytes_left, kMaxUnpackedBytes - big.size() - 11 - 4);
    EXPECT_NE(report().find("UNZIP: extracting: " + out + "/Report.DOC"), std::string::npos);
}

TEST_F(ZipTest, RefusedZipsLeaveNothingBehind) {
    const std::string good = "a good member that comes first";
    struct Case {
        const char* what;
        std::vector<ZipMember> members;
        std::string reported;
    } cases[] = {
        {"empty file", {{"ok.txt", good}, {"empty.txt", ""}}, "Zero byte file inside zip!\n"},
        {"folder entry", {{"dir/", ""}}, "Path found in file dir/ inside zip!\n"},
        {"file in a folder", {{"ok.txt", good}, {"dir/a.txt", "x"}},
         "Path found in file dir/a.txt inside zip!\n"},
        {"backslash path", {{"..\\..\\boot.ini", "x"}},
         "Path found in file ..\\..\\boot.ini inside zip!\n"},
        {"dot dot", {{"..", "x"}}, "Path found in file .. inside zip!\n"},
        {"dot", {{".", "x"}}, "Path found in file . inside zip!\n"},
        {"drive", {{"c:evil.exe", "x"}}, "Path found in file c:evil.exe inside zip!\n"},
        {"line end", {{"a\r\nX-Injected: 1.txt", "x"}},
         "Path found in file a??X-Injected: 1.txt inside zip!\n"},
        {"control character", {{std::string("a\x01.txt"), "x"}},
         "Path found in file a?.txt inside zip!\n"},
        {"double quote", {{"a\".exe", "x"}}, "Path found in file a\".exe inside zip!\n"},
        {"trailing dot", {{"evil.exe.", "x"}}, "Path found in file evil.exe. inside zip!\n"},
        {"trailing blank", {{"evil.exe ", "x"}}, "Path found in file evil.exe  inside zip!\n"},
        {"name of 256 bytes", {{testing::long_name(256), "x"}},
         "UNZIP: name of file " + testing::long_name(256).substr(0, 255) +
             "... inside zip too long!\n"},
        {"names equal without case", {{"Photo.JPG", good}, {"photo.jpg", "x"}},
         "UNZIP: two files named photo.jpg inside zip!\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string zip = dir / "refused.zip";
        testing::write_zip(zip, c.members);
        const std::string out = fresh_dir(dir.path(), ++n);
        fs::remove(run.report.path);
        UnzipBudget budget;
        EXPECT_EQ(unzip_to_dir(run, zip, out, budget), kZipRefused) << c.what;
        EXPECT_EQ(report(), c.reported) << c.what;
        EXPECT_TRUE(files_in(out).empty()) << c.what;
        EXPECT_EQ(budget.members_left, kMaxUnpackedMembers) << c.what;
    }
    // A name of exactly 255 bytes is a name.
    const std::string zip = dir / "long.zip";
    testing::write_zip(zip, {{testing::long_name(255), "x"}});
    UnzipBudget budget;
    EXPECT_EQ(unzip_to_dir(run, zip, fresh_dir(dir.path(), ++n), budget), kZipOk);
}

// What the zip's own bytes say is checked against what comes out of them.
TEST_F(ZipTest, BrokenZipsAreRefusedWhole) {
    const std::string content(5000, 'c');
    const std::string zip = dir / "base.zip";
    testing::write_zip(zip, {{"first.txt", "first"}, {"second.txt", content}}, 0);
    const std::string bytes = read_raw(zip);
    const std::uint32_t size = testing::declared_size(bytes, 1);

    std::string bad_crc = bytes;
    bad_crc[bytes.find(content) + 10] = 'X';
    // Declaring one byte more than the member holds; one byte less would drop the rest.
    const std::string longer = testing::with_declared_size(bytes, 1, size + 1);
    const std::string shorter = testing::with_declared_size(bytes, 1, size - 1);
    std::string encrypted = bytes;
    encrypted[testing::central_record(bytes, 1) + 8] |= 1;

    struct Case {
        const char* what;
        std::string bytes;
        int result;
        std::string reported;
    } cases[] = {
        {"not a zip", "just text", kZipRefused, "UNZIP: Cannot open " + zip + "!\n"},
        {"wrong crc", bad_crc, -105, "UNZIP: error -105 with zipfile in unzCloseCurrentFile\n"},
        {"declared longer", longer, kZipRefused,
         "UNZIP: size of file second.txt inside zip is not as declared!\n"},
        {"declared shorter", shorter, -105,
         "UNZIP: error -105 with zipfile in unzCloseCurrentFile\n"},
        {"encrypted", encrypted, kZipRefused, "UNZIP: encrypted file second.txt inside zip!\n"},
    };
    int n = 100;
    for (const Case& c : cases) {
        write_raw(zip, c.bytes);
        const std::string out = fresh_dir(dir.path(), ++n);
        fs::remove(run.report.path);
        UnzipBudget budget;
        EXPECT_EQ(unzip_to_dir(run, zip, out, budget), c.result) << c.what;
        const std::string logged = report();
        EXPECT_TRUE(logged.ends_with(c.reported)) << c.what << "\n" << logged;
        EXPECT_TRUE(files_in(out).empty()) << c.what;
    }
}

TEST_F(ZipTest, EncryptedZipOfTheZipToolIsRefused) {
    write_raw(dir / "secret.txt", "secret");
    const std::string zip = dir / "enc.zip";
    std::string error;
    ASSERT_EQ(platform::run_and_wait({"/usr/bin/zip", "-q", "-j", "-P", "pw", zip, dir / "secret.txt"},
                                     {}, &error),
              0)
        << error;
    const std::string out = fresh_dir(dir.path(), 0);
    UnzipBudget budget;
    EXPECT_EQ(unzip_to_dir(run, zip, out, budget), kZipRefused);
    EXPECT_EQ(report(), "UNZIP: encrypted file secret.txt inside zip!\n");
    EXPECT_TRUE(files_in(out).empty());
}

// A zip bomb: the declared sizes may lie, so the inflated bytes are what counts.
TEST_F(ZipTest, BudgetCapsBytesAndMembers) {
    const std::string zip = dir / "bomb.zip";
    testing::write_zip(zip, {{"zeros.bin", std::string(3 << 20, '\0')}});
    const std::string bytes = read_raw(zip);
    const std::string lying = testing::with_declared_size(bytes, 0, 100);
    struct Case {
        const char* what;
        std::string bytes;
        UnzipBudget budget;
        int result;
        std::string reported;
        std::uint64_t bytes_left;
    } cases[] = {
        {"declared over the cap", bytes, {1 << 20, 10}, kZipRefused,
         "UNZIP: more bytes inside zip than one mail may unpack (268435456)!\n", 1 << 20},
        // No more than the declared size is inflated; the checksum then tells the lie.
        {"declared small", lying, {150, 10}, -105,
         "UNZIP: error -105 with zipfile in unzCloseCurrentFile\n", 50},
        {"no member left", bytes, {64 << 20, 0}, kZipRefused,
         "UNZIP: more files inside zip than one mail may unpack (1000)!\n", 64 << 20},
    };
    int n = 200;
    for (Case& c : cases) {
        write_raw(zip, c.bytes);
        const std::string out = fresh_dir(dir.path(), ++n);
        fs::remove(run.report.path);
        EXPECT_EQ(unzip_to_dir(run, zip, out, c.budget), c.result) << c.what;
        EXPECT_TRUE(report().ends_with(c.reported)) << c.what << "\n" << report();
        EXPECT_TRUE(files_in(out).empty()) << c.what;
        EXPECT_EQ(c.budget.bytes_left, c.bytes_left) << c.what;
    }
}

TEST(ZipNames, MemberNameRuleAndGeneratedHeader) {
    EXPECT_EQ(generated_part_header("--b1", "Report.DOC"),
              "--b1\n"
              "Content-Type: application/octet-stream;\n"
              "\tname=\"Report.DOC\"\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment;\n"
              "\tfilename=\"Report.DOC\"\n");
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "c:x", "a\"b", "a\nb", "x.", "x ",
                            std::string(256, 'n')})
        EXPECT_EQ(generated_part_header("--b1", bad), std::nullopt) << testing::escaped(bad);
    EXPECT_EQ(generated_part_header("", "a.txt"), std::nullopt) << "no boundary line";
    EXPECT_EQ(first_line("--b1\nContent-Type: x\n"), "--b1");
}

// The inventory: what the message's attachments are.
TEST(ZipInventory, ResultsFromTheAttachmentNames) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> names;  // one attachment each
        Inventory inventory;
        bool zip_present;
        bool signed_mail;
    } cases[] = {
        {"no attachment", {}, Inventory::None, false, false},
        {"a generic part only", {"12345.ATT"}, Inventory::GenericOnly, false, false},
        {"a nameless attachment", {std::nullopt}, Inventory::Others, false, false},
        {"a zip in capitals", {"12345.att", "A.ZIP"}, Inventory::Others, true, false},
        {"a signature in capitals", {"SMIME.P7S"}, Inventory::Others, false, true},
        {"a short name ends in neither", {"ATT"}, Inventory::Others, false, false},
    };
    for (const Case& c : cases) {
        MessageContext msg;
        add_segment(msg, "/w/1.TXT", SegmentType::TextPart, SegmentKind::Copy, false,
                    std::nullopt, false);
        for (const auto& name : c.names)
            add_segment(msg, "/w/2.ATT", SegmentType::PartBody, SegmentKind::Base64, true, name,
                        false);
        inventory_attachments(msg);
        EXPECT_EQ(msg.inventory, c.inventory) << c.what;
        EXPECT_EQ(msg.zip_present, c.zip_present) << c.what;
        EXPECT_EQ(msg.signed_mail, c.signed_mail) << c.what;
        EXPECT_EQ(msg.attachment_count, static_cast<int>(c.names.size())) << c.what;
    }
}

TEST(ZipIncoming, SettingsAndDirectionDecide) {
    struct Case {
        bool goes_outside, from_outside, incoming, local;
        bool expected;
    } cases[] = {
        {false, true, true, false, true},   // from outside to a local recipient
        {false, false, true, true, true},   // local to local with UncompressLocalMails 1
        {false, false, true, false, false}, // local to local with UncompressLocalMails 0
        {true, true, true, true, false},    // going outside: never
        {false, true, false, true, false},  // unpacking off
    };
    for (const Case& c : cases) {
        MessageContext msg;
        msg.zip_present = true;
        msg.goes_outside = c.goes_outside;
        msg.from_outside = c.from_outside;
        EXPECT_EQ(may_unzip_incoming(msg, {c.incoming, c.local}), c.expected)
            << c.goes_outside << c.from_outside << c.incoming << c.local;
    }
    MessageContext msg;
    msg.from_outside = true;
    EXPECT_FALSE(may_unzip_incoming(msg, {true, true})) << "no zip present";
}

// A message as the body split leaves it: text, one zip part, closing boundary.
class IncomingZipTest : public ZipTest {
protected:
    void SetUp() override {
        ZipTest::SetUp();
        ASSERT_TRUE(platform::profile::write(run.settings_file, "ZipUnzip", "UncompressIncomingZIP", "1").ok());
        msg.from_outside = true;
        msg.zip_present = true;
    }
    void add(SegmentType type, SegmentKind kind, const std::string& file_or_text,
             bool is_attachment = false, std::optional<std::string> name = std::nullopt) {
        add_segment(msg, file_or_text, type, kind, is_attachment, name, false);
    }
    // The work file of a zip part, named as the body split names part files.
    std::string zip_part(const std::string& stem, const std::vector<ZipMember>& members) {
        const std::string path = work + "/" + stem + ".ATT";
        testing::write_zip(path, members);
        return path;
    }
    void build_message(const std::string& zip_path, const std::string& zip_name) {
        add(SegmentType::ClaimedFile, SegmentKind::Copy, dir / "QL1.MS_");
        add(SegmentType::Header, SegmentKind::Copy, work + "/11.HDR");
        add(SegmentType::TextPart, SegmentKind::Copy, work + "/12.TXT");
        add(SegmentType::PartHeader, SegmentKind::Copy,
            "--b1\nContent-Type: application/zip; name=\"" + zip_name + "\"\n");
        add(SegmentType::PartBody, SegmentKind::Base64, zip_path, true, zip_name);
        add(SegmentType::ClosingBoundary, SegmentKind::Copy, "--b1--\n");
        inventory_attachments(msg);
    }
    std::string trace() { return testing::segment_trace(msg.segments, {work, dir.path()}); }

    MessageContext msg;
};

TEST_F(IncomingZipTest, MembersReplaceTheZipAndInnerZipsAreUnpacked) {
    const std::string inner = dir / "inner.zip";
    testing::write_zip(inner, {{"deep.txt", "deep\n"}});
    const std::string zip = zip_part("900", {{"one.txt", "one\n"},
                                             {"Inner.ZIP", read_raw(inner)},
                                             {"two.doc", "two\n"}});
    build_message(zip, "pack.zip");
    unzip_incoming(run, msg);

    const std::string header =
        "--b1\\nContent-Type: application/octet-stream;\\n\\tname=\"%\"\\n"
        "Content-Transfer-Encoding: base64\\nContent-Disposition: attachment;\\n"
        "\\tfilename=\"%\"\\n";
    const auto header_of = [&](std::string name) {
        std::string h = header;
        for (std::size_t at; (at = h.find('%')) != std::string::npos;) h.replace(at, 1, name);
        return "6 0 1 \"" + h + "\" -\n";
    };
    EXPECT_EQ(trace(),
              "1 0 1 QUEUE/QL1.MS_ -\n"
              "2 0 1 WORK/#.HDR -\n"
              "3 0 1 WORK/#.TXT -\n"
              "6 0 1 \"--b1\\nContent-Type: application/zip; name=\"pack.zip\"\\n\" -\n"
              "7 1 0 WORK/#.ATT -\n" +
                  header_of("Inner.ZIP") + "7 1 0 WORK/#.ATT -\n" +
                  header_of("deep.txt") + "7 1 1 WORK/#.ATT deep.txt\n    | deep\n" +
                  header_of("one.txt") + "7 1 1 WORK/#.ATT one.txt\n    | one\n" +
                  header_of("two.doc") + "7 1 1 WORK/#.ATT two.doc\n    | two\n" +
                  "5 0 1 \"--b1--\\n\" -\n");
    EXPECT_FALSE(testing::file_exists(zip)) << "the zip's part file is deleted";
    EXPECT_TRUE(msg.rebuild_requested);
    EXPECT_EQ(msg.attachment_count, 1 + 3 + 1);
    EXPECT_EQ(files_in(work).size(), 3u) << "only the members' part files stay";
    // The members keep their archive time through the move into the work directory.
    const auto last = std::prev(msg.segments.end(), 2);
    EXPECT_EQ(file_dos_time(last->file), testing::ZipMember{}.dos_time);
}

TEST_F(IncomingZipTest, ARefusedZipStaysWhole) {
    const std::string zip = zip_part("900", {{"ok.txt", "fine"}, {"sub/evil.exe", "x"}});
    build_message(zip, "pack.zip");
    const std::string before = trace();
    unzip_incoming(run, msg);
    EXPECT_EQ(trace(), before);
    EXPECT_FALSE(msg.rebuild_requested);
    EXPECT_EQ(files_in(work), (std::vector<std::string>{"900.ATT"})) << "no unpack directory left";
}

// Only a zip behind a part header of its own is unpacked: anything else has no boundary line to
// repeat, and rebuilding it as parts would corrupt the message.
TEST_F(IncomingZipTest, ZipsThatAreNoMimePartsStayPacked) {
    const std::string zip = zip_part("900", {{"one.txt", "one"}});
    add(SegmentType::ClaimedFile, SegmentKind::Copy, dir / "QL1.MS_");
    add(SegmentType::Header, SegmentKind::Copy, work + "/11.HDR");
    add(SegmentType::PartBody, SegmentKind::Base64, zip, true, "single.zip");  // single body
    add(SegmentType::Uuencoded, SegmentKind::Uuencode, zip, true, "uu.zip");
    add(SegmentType::Uuencoded, SegmentKind::Uuencode, "uu.zip");
    add(SegmentType::TnefHead, SegmentKind::Copy, work + "/13.ATT");
    add(SegmentType::TnefData, SegmentKind::Copy, zip, true, "tnef.zip");
    inventory_attachments(msg);
    const std::string before = trace();
    unzip_incoming(run, msg);
    EXPECT_EQ(trace(), before);
    EXPECT_EQ(report(),
              "UNZIP: single.zip came as no MIME part and stays packed.\n"
              "UNZIP: uu.zip came as no MIME part and stays packed.\n"
              "UNZIP: tnef.zip came as no MIME part and stays packed.\n");
}

// A zip inside a zip inside ...: unpacked down to the cap, the deepest stays packed.
TEST_F(IncomingZipTest, NestingIsCapped) {
    std::string bytes;
    testing::write_zip(dir / "level.zip", {{"core.txt", "core"}});
    for (int level = 0; level < kMaxZipDepth; ++level) {
        bytes = read_raw(dir / "level.zip");
        testing::write_zip(dir / "level.zip", {{"level" + std::to_string(level) + ".zip", bytes}});
    }
    build_message(zip_part("900", {{"top.txt", "top"}, {"nest.zip", read_raw(dir / "level.zip")}}),
                  "pack.zip");
    unzip_incoming(run, msg);
    int unpacked = 0, packed = 0;
    for (const Segment& s : msg.segments) {
        if (s.type != SegmentType::PartBody) continue;
        if (s.status == SegmentStatus::Removed) ++unpacked;
        else if (s.display_name && has_extension(*s.display_name, ".zip")) ++packed;
    }
    EXPECT_EQ(unpacked, kMaxZipDepth) << trace();
    EXPECT_EQ(packed, 1) << trace();
    EXPECT_NE(report().find("UNZIP: level1.zip lies 4 zips deep and stays packed.\n"),
              std::string::npos)
        << report();
}

// The byte budget is the message's: two zips that each fit may not both be unpacked.
TEST_F(IncomingZipTest, TheBudgetIsSharedByTheZipsOfOneMessage) {
    build_message(zip_part("900", {{"a.bin", std::string(600, 'a')}}), "first.zip");
    add(SegmentType::PartHeader, SegmentKind::Copy, "--b1\nContent-Type: application/zip\n");
    add(SegmentType::PartBody, SegmentKind::Base64, zip_part("901", {{"b.bin", std::string(600, 'b')}}),
        true, "second.zip");
    unzip_incoming(run, msg, UnzipBudget{1000, 10});
    std::vector<std::string> names;
    for (const Segment& s : msg.segments)
        if (s.is_attachment && s.display_name) names.push_back(*s.display_name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "second.zip"}));
}

}  // namespace
}  // namespace engine
