// The outgoing zip: the decision in its order, the archive footer byte for byte, and messages
// packed into a zip that unzip reads back, over segment lists built as the body split builds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/attachments/outgoing_zip.h"
#include "engine/attachments/sfx.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "segment_trace.h"
#include "test_support.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::read_raw;
using testing::write_raw;

TEST(OutgoingZip, RefusalsInTheirOrder) {
    OutgoingZipSettings on;
    on.compress = true;
    struct Case {
        const char* what;
        std::function<void(OutgoingZipSettings&, MessageContext&, OutgoingAttachments&)> set;
        std::optional<std::string> expected;
    } cases[] = {
        {"packing off", [](auto& s, auto&, auto&) { s.compress = false; }, ""},
        {"NO ZIP comes first",
         [](auto&, auto& m, auto&) { m.nozip = m.from_outside = m.zip_present = true; },
         "Not ZIPPING as subject has NO ZIP command.\n"},
        {"from outside", [](auto&, auto& m, auto&) { m.from_outside = true; },
         "Not ZIPPING as Mail is from outside.\n"},
        {"local recipient", [](auto&, auto& m, auto&) { m.goes_outside = false; },
         "Not ZIPPING as Mail is not to outside.\n"},
        {"a zip present", [](auto&, auto& m, auto&) { m.zip_present = true; },
         "Not ZIPPING as pre-compressed files are present!\n"},
        {"no @", [](auto&, auto& m, auto&) { m.recipient = "postmaster"; },
         "Not ZIPPING as to address postmaster does not have @."},
        {"domain not to compress, by wildcard",
         [](auto& s, auto&, auto&) { s.do_not_compress_domains = "other.net, *.example.com"; },
         "Not ZIPPING as mails is being sent to mail.example.com.\n"},
        {"only other domains compressed",
         [](auto& s, auto&, auto&) { s.compress_domains = "partner.org"; },
         "Mails to mail.example.com are not to be zipped. So not Zipping.\n"},
        {"a listed domain is compressed",
         [](auto& s, auto&, auto&) { s.compress_domains = "partner.org,*.example.com"; },
         std::nullopt},
        {"below the size", [](auto& s, auto&, auto& a) { s.size_above_kb = 50; a.total_kb = 49; },
         "Not ZIPPING as size of attachments lower than 50 kb.\n"},
        {"at the size", [](auto& s, auto&, auto& a) { s.size_above_kb = 50; a.total_kb = 50; },
         std::nullopt},
        {"an excluded picture",
         [](auto& s, auto&, auto&) { s.excluded = "*.jpg,*.gif"; },
         "Not ZIPPING as attachments in exclude_from_zip list!\n"},
        {"an empty item ends the list",
         [](auto& s, auto&, auto&) { s.excluded = "*.xls,,*.jpg"; }, std::nullopt},
    };
    for (const Case& c : cases) {
        OutgoingZipSettings s = on;
        MessageContext msg;
        msg.goes_outside = true;
        msg.recipient = "user@mail.example.com";
        OutgoingAttachments a{10, {"a.doc", "photo.jpg"}};
        c.set(s, msg, a);
        const auto refused = outgoing_zip_refusal(s, msg, a);
        EXPECT_EQ(refused ? std::optional(refused->report) : std::nullopt, c.expected) << c.what;
    }
}

TEST(OutgoingZip, NumbersLevelsAndWorth) {
    for (auto [text, number] : std::vector<std::pair<std::string, long>>{
             {"50", 50}, {"  -12kb", -12}, {"+7", 7}, {"kb", 0}, {"", 0}})
        EXPECT_EQ(leading_number(text), number) << text;
    for (auto [setting, level] : std::vector<std::pair<long, int>>{
             {0, -1}, {6, -1}, {9, 1}, {1, 9}, {3, 3}, {8, 8}})
        EXPECT_EQ(zip_level(setting), level) << setting;

    struct Case {
        std::uint64_t packed, zip;
        long min;
        std::optional<std::string> expected;
    } cases[] = {
        {1023, 100, 0, "Not ZIPPING as zip file size is greater than original file size.\n"},
        {10 * 1024, 10 * 1024, 0, "Not ZIPPING as zip file size is greater than original file size.\n"},
        {10 * 1024, 6 * 1024, 50, "Not ZIPPING as compression percentage lower than 50.\n"},
        {10 * 1024, 5 * 1024, 50, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto refused = zip_not_worth_it(c.packed, c.zip, c.min);
        EXPECT_EQ(refused ? std::optional(refused->report) : std::nullopt, c.expected)
            << c.packed << " " << c.zip << " " << c.min;
    }
}

TEST(OutgoingZip, FooterByteForByte) {
    const std::string names = std::string("\x05\x00" "a.doc" "\x05\x00" "b.xls", 14);
    const std::string counts = std::string("\x02\x00\x00\x00" "\x12\x00\x00\x00", 8);
    const std::string zip_size("\x34\x12\x00\x00", 4);
    EXPECT_EQ(archive_footer({"a.doc", "b.xls"}, 0x1234, std::nullopt),
              names + counts + zip_size + "\x55\xAA");
    const std::string with_stub = archive_footer({"a.doc", "b.xls"}, 0x1234, 0xABCDEF);
    EXPECT_EQ(with_stub, names + counts + zip_size + std::string("\xEF\xCD\xAB\x00", 4) + "\x55\xAA");
    EXPECT_EQ(with_stub.size(), 32u);
}

class OutgoingZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work);
        fs::create_directories(run_dir);
        run.run_dir = run_dir + "/";
        run.report.path = dir / "REPORT.LOG";
        run.settings_file = dir / "VARNHOLT.INI";
        run.work_dir = work;
        run.names.seed(11);
        set("CompressOutGoingAttachments", "1");
        msg.goes_outside = true;
        msg.recipient = "user@example.com";
        add(SegmentType::ClaimedFile, SegmentKind::Copy, dir / "QL1.MS_");
        add(SegmentType::Header, SegmentKind::Copy, work + "/10.HDR");
        add(SegmentType::TextPart, SegmentKind::Copy, work + "/11.TXT");
    }
    void set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(platform::profile::write(run.settings_file, "ZipUnzip", key, value).ok());
    }
    void add(SegmentType type, SegmentKind kind, const std::string& file_or_text,
             bool is_attachment = false, std::optional<std::string> name = std::nullopt) {
        add_segment(msg, file_or_text, type, kind, is_attachment, name, false);
    }
    // A MIME attachment: its part header and its part file.
    void attach(const std::string& name, const std::string& bytes) {
        add(SegmentType::PartHeader, SegmentKind::Copy,
            "--b1\nContent-Type: application/octet-stream; name=\"" + name + "\"\n");
        const std::string path = work + "/" + std::to_string(20 + msg.segments.size()) + ".ATT";
        write_raw(path, bytes);
        add(SegmentType::PartBody, SegmentKind::Base64, path, true, name);
    }
    void close_message() { add(SegmentType::ClosingBoundary, SegmentKind::Copy, "--b1--\n"); }
    std::string trace() { return testing::segment_trace(msg.segments, {work, dir.path()}, false); }
    std::string report() {
        std::string text = read_raw(run.report.path);
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    }
    // What a command prints on its standard output, and its exit code.
    std::pair<int, std::string> output_of(std::vector<std::string> argv) {
        const std::string out = dir / "command.out";
        const std::string command_line = [&] {
            std::string line;
            for (const std::string& a : argv) line += "'" + a + "' ";
            return line;
        }();
        const int code = platform::run_and_wait({"/bin/sh", "-c", command_line + "> '" + out + "' 2>&1"});
        return {code, read_raw(out)};
    }
    const Segment& archive() { return *std::prev(msg.segments.end(), 2 + 3); }

    testing::TempDir dir;
    std::string work = dir / "TEMP";
    std::string run_dir = dir / "prog";
    RunContext run;
    MessageContext msg;
};

std::string text_of(std::size_t size, char seed) {
    std::string text;
    while (text.size() < size) text += std::string("line of text number ") + seed + "\n";
    text.resize(size);
    return text;
}

TEST_F(OutgoingZipTest, AttachmentsComeBackZipped) {
    const std::string a = text_of(6000, 'a'), b = text_of(9000, 'b');
    attach("a.doc", a);
    attach("b.xls", b);
    close_message();
    set("CompressionMethod", "1");
    ASSERT_TRUE(zip_outgoing(run, msg)) << report();
    EXPECT_EQ(trace(),
              "1 0 1 QUEUE/QL1.MS_ -\n"
              "2 0 1 WORK/#.HDR -\n"
              "3 0 1 WORK/#.TXT -\n"
              "6 0 1 \"--b1\\nContent-Type: application/octet-stream; name=\"a.doc\"\\n\" -\n"
              "7 1 0 WORK/#.ATT a.doc\n"
              "6 0 1 \"--b1\\nContent-Type: application/octet-stream;\\n\\tname=\"a.doc.ZIP\"\\n"
              "Content-Transfer-Encoding: base64\\nContent-Disposition: attachment;\\n"
              "\\tfilename=\"a.doc.ZIP\"\\n\" -\n"
              "7 1 1 WORK/#.ATT a.doc.ZIP\n"
              "6 0 1 \"--b1\\nContent-Type: application/octet-stream; name=\"b.xls\"\\n\" -\n"
              "7 1 0 WORK/#.ATT b.xls\n"
              "5 0 1 \"--b1--\\n\" -\n");
    EXPECT_EQ(report(), "Adding a.doc to ZIP...\nAdding b.xls to ZIP...\n");

    const std::string zip = std::next(msg.segments.begin(), 6)->file;
    auto [tested, test_output] = output_of({"/usr/bin/unzip", "-t", zip});
    EXPECT_EQ(tested, 0) << test_output;
    auto [listed, listing] = output_of({"/usr/bin/unzip", "-v", zip});
    EXPECT_EQ(listed, 0) << listing;
    // Setting 1 is zlib's best level, which the zip marks as maximum compression.
    EXPECT_NE(listing.find("Defl:X") , std::string::npos) << listing;
    EXPECT_LT(listing.find("a.doc"), listing.find("b.xls")) << "members in message order";
    EXPECT_EQ(output_of({"/usr/bin/unzip", "-p", zip, "a.doc"}).second, a);
    EXPECT_EQ(output_of({"/usr/bin/unzip", "-p", zip, "b.xls"}).second, b);
}

TEST_F(OutgoingZipTest, FastestSettingAndAPlainZipWithoutStub) {
    attach("report.txt", text_of(8000, 'r'));
    close_message();
    set("CompressionMethod", "9");
    set("SelfExtracting", "1");
    ASSERT_TRUE(zip_outgoing(run, msg)) << report();
    const Segment& archive = *std::next(msg.segments.begin(), 6);
    EXPECT_EQ(archive.display_name, "report.txt.ZIP");
    EXPECT_EQ(report(), "Adding report.txt to ZIP...\n"
                        "Unable to find JOV.EXE. Cannot make Self-extracting Archive!\n");
    auto [listed, listing] = output_of({"/usr/bin/unzip", "-v", archive.file});
    EXPECT_EQ(listed, 0) << listing;
    // Setting 9 is zlib's fastest level, marked as such in the zip.
    EXPECT_NE(listing.find("Defl:S"), std::string::npos) << listing;
}

// The stub of the run directory makes the archive self-extracting; run as the recipient runs
// it, it gives back the attachments byte for byte.
TEST_F(OutgoingZipTest, SelfExtractingArchiveExtractsItself) {
    fs::copy_file(fs::path(VARNHOLT_STAGE_DIR) / "Jov.exe", run_dir + "/Jov.exe");
    const std::string a = text_of(6000, 'a'), b = text_of(9000, 'b');
    attach("a.doc", a);
    attach("b.xls", b);
    close_message();
    set("SelfExtracting", "1");
    ASSERT_TRUE(zip_outgoing(run, msg)) << report();
    const Segment& archive = *std::next(msg.segments.begin(), 6);
    EXPECT_EQ(archive.display_name, "a.doc.EXE");
    const std::string bytes = read_raw(archive.file);
    const std::string stub = read_raw(run_dir + "/Jov.exe");
    ASSERT_TRUE(bytes.starts_with(stub));
    const std::size_t zip_size = bytes.size() - stub.size() - 32;
    EXPECT_EQ(bytes.substr(bytes.size() - 32),
              archive_footer({"a.doc", "b.xls"}, static_cast<std::uint32_t>(zip_size),
                             static_cast<std::uint32_t>(stub.size())));

    const std::string program = dir / "a.doc.EXE";
    fs::copy_file(archive.file, program);
    fs::permissions(program, fs::perms::owner_all);
    const std::string out = dir / "recipient";
    fs::create_directories(out);
    std::string error;
    EXPECT_EQ(platform::run_and_wait({program}, {out}, &error), 0) << error;
    EXPECT_EQ(read_raw(out + "/a.doc"), a);
    EXPECT_EQ(read_raw(out + "/b.xls"), b);
}

// Whatever stops the packing once the zip is begun leaves every segment as it was.
TEST_F(OutgoingZipTest, GivingUpLeavesTheMessageAsItWas) {
    std::mt19937 random(5);
    std::string noise(8000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> attachments;
        std::string min_percentage;
        std::string reported;
    } cases[] = {
        {"under a kilobyte", {{"small.txt", "tiny"}}, "0",
         "Not ZIPPING as zip file size is greater than original file size.\n"},
        {"incompressible", {{"noise.bin", noise}}, "0",
         "Not ZIPPING as zip file size is greater than original file size.\n"},
        {"saving too small", {{"text.txt", text_of(20000, 't')}, {"noise.bin", noise}}, "90",
         "Not ZIPPING as compression percentage lower than 90.\n"},
        {"a part file gone", {{"a.txt", text_of(5000, 'a')}, {"gone.txt", ""}}, "0", ""},
    };
    for (const Case& c : cases) {
        msg.segments.clear();
        SetUp();
        for (const auto& [name, bytes] : c.attachments) attach(name, bytes);
        close_message();
        if (c.attachments.back().first == "gone.txt") fs::remove(std::prev(msg.segments.end(), 2)->file);
        set("MinCompressionPercentage", c.min_percentage);
        fs::remove(run.report.path);
        const std::string before = trace();
        EXPECT_FALSE(zip_outgoing(run, msg)) << c.what;
        EXPECT_EQ(trace(), before) << c.what;
        EXPECT_TRUE(report().ends_with(c.reported)) << c.what << "\n" << report();
    }
}

TEST_F(OutgoingZipTest, WhichSegmentsArePacked) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> names;  // attachments in message order
        bool first_after_part_header;
        std::string expected;  // members, or the refusal
    } cases[] = {
        {"a nameless one before the first stays", {std::nullopt, "a.doc", "b.doc"}, true,
         "a.doc b.doc "},
        {"a generic part after a packed one", {"a.doc", "12345.ATT"}, true,
         "Not compressing as blank or forwarded message found!\n"},
        {"the first came uuencoded", {"a.doc"}, false,
         "Not ZIPPING as attachment a.doc came as no MIME part.\n"},
        {"a quote in a name", {"a.doc", "b\".doc"}, true,
         "Not ZIPPING as attachment name b\".doc cannot stand in a zip.\n"},
        {"a name too long for the archive name", {std::string(252, 'n')}, true,
         "Not ZIPPING as attachment name " + std::string(252, 'n') + " cannot stand in a zip.\n"},
        {"names equal without case", {"a.doc", "A.DOC"}, true,
         "Not ZIPPING as two attachments are named A.DOC.\n"},
    };
    for (const Case& c : cases) {
        SegmentList segments;
        MessageContext m;
        add_segment(m, "/w/1.TXT", SegmentType::TextPart, SegmentKind::Copy, false, std::nullopt, false);
        for (const auto& name : c.names) {
            const bool header = c.first_after_part_header || &name != &c.names.front();
            add_segment(m, header ? "--b1\nContent-Type: x\n" : "/w/2.ATT",
                        header ? SegmentType::PartHeader : SegmentType::Uuencoded, SegmentKind::Copy,
                        false, std::nullopt, false);
            add_segment(m, "/w/3.ATT", SegmentType::PartBody, SegmentKind::Base64, true, name, false);
        }
        PlanOrRefusal planned = plan_outgoing_zip(m.segments, false);
        std::string actual = planned.refusal.report;
        if (planned.plan)
            for (auto member : planned.plan->members) actual += *member->display_name + " ";
        EXPECT_EQ(actual, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace engine
