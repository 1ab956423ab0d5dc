// The work files of the body split, as the later stages rely on them: each part's segment carries
// the stamp of its file as a stat of the file shows it after the split (the rebuild copies a part
// unchanged from the claimed file only while its file still shows that stamp), and a part file
// whose name another file took before it was written keeps the message claimed, the other file
// left as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/header/header_pass.h"
#include "engine/split/body_split.h"
#include "message_bench.h"
#include "test_support.h"
#include "tnef_fixture.h"

namespace engine {
namespace {

using testing::MessageBench;
using testing::read_raw;
using testing::write_raw;

const std::string kHead =
    "X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\nSubject: parts\r\n"
    "MIME-Version: 1.0\r\n";

std::string base64_of(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    std::string lines;
    for (std::size_t at = 0; at < out.size(); at += 76) lines += out.substr(at, 76) + "\r\n";
    return lines;
}

std::string multipart(const std::string& part) {
    return kHead + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                   "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--b\r\n" +
           part + "--b--\r\n";
}

// A segment that stands for a work file of a part, whose stamp the rebuild compares.
bool names_part_file(const Segment& s) {
    return s.type == SegmentType::TextPart || s.type == SegmentType::PartBody ||
           (s.type == SegmentType::Uuencoded && s.is_attachment);
}

TEST(EngineSplitWorkFiles, EachPartCarriesTheStampOfItsFileAsTheSplitLeftIt) {
    const std::string tnef = testing::TnefWriter()
                                 .message("report")
                                 .attachment("a.txt", "the data of a", "a.txt")
                                 .bytes();
    const struct Case {
        const char* what;
        std::string message;
        std::string shown;  // the display name of the part the case is about
        std::string bytes;  // what its file holds
    } cases[] = {
        // The last group, without its padding, is written only as the file is closed.
        {"base64 part whose last group lacks its padding",
         multipart("Content-Type: application/octet-stream; name=\"x.exe\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\nTVqQAAMA\r\nTVo\r\n"),
         "x.exe", std::string("MZ\x90\x00\x03\x00MZ", 8)},
        {"quoted-printable part ending in a soft break",
         multipart("Content-Type: text/plain; name=\"notes.txt\"\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9 au=\r\n lait=\r\n"),
         "notes.txt", "caf\xE9 au lait"},
        {"uuencoded block", kHead + "\r\ntext\r\nbegin 644 x.exe\r\n\"35H`\r\n`\r\nend\r\nafter\r\n",
         "x.exe", "MZ"},
        {"TNEF part",
         multipart("Content-Type: application/ms-tnef\r\n"
                   "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                   base64_of(tnef)),
         "winmail.dat", tnef},
        // Its file is reserved by the header pass and written by the split.
        {"single body that is an attachment",
         kHead + "Content-Type: application/octet-stream; name=\"body.exe\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\nTVqQAA==\r\n",
         "body.exe", std::string("MZ\x90\x00", 4)},
        {"multipart that shows no part",
         kHead + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nonly text\r\nno part\r\n",
         "", "only text\r\nno part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBench bench;
        const std::string claimed = bench.claim("QL1", c.message);
        MessageContext msg;
        ASSERT_EQ(header_pass(bench.run, msg, claimed, "X-QLRcpt-To").outcome,
                  HeaderOutcome::Process);
        ASSERT_FALSE(split_body(bench.run, msg).has_value());
        int stamped = 0;
        bool found = false;
        for (const Segment& s : msg.segments) {
            if (!names_part_file(s)) continue;
            SCOPED_TRACE(s.file);
            ASSERT_TRUE(s.as_split.has_value());
            EXPECT_EQ(s.as_split, file_stamp(s.file));
            ++stamped;
            const bool the_part = c.shown.empty() ? s.is_attachment
                                                  : s.display_name.value_or("") == c.shown;
            if (!the_part) continue;
            found = true;
            EXPECT_EQ(read_raw(s.file), c.bytes);
            EXPECT_EQ(s.as_split->size, c.bytes.size());
        }
        EXPECT_TRUE(found) << "the case's part is among the segments";
        EXPECT_GE(stamped, 2);
    }
}

TEST(EngineSplitWorkFiles, APartFileWhoseNameAnotherFileTookKeepsTheMessageClaimed) {
    MessageBench bench;
    const std::string claimed =
        bench.claim("QL1", kHead + "Content-Type: application/octet-stream; name=\"body.exe\"\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\nTVqQAA==\r\n");
    MessageContext msg;
    ASSERT_EQ(header_pass(bench.run, msg, claimed, "X-QLRcpt-To").outcome,
              HeaderOutcome::Process);
    // The header pass reserved the body's file; another file takes its name before the split
    // writes it.
    ASSERT_FALSE(msg.body_file.empty());
    const std::string other = bench.work_dir + "/other";
    write_raw(other, "another program's file");
    ASSERT_EQ(std::rename(other.c_str(), msg.body_file.c_str()), 0);

    ::testing::internal::CaptureStdout();
    const std::optional<StaysClaimed> failed = split_body(bench.run, msg);
    const std::string console = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failed.has_value()) << "never scanned from a file that holds none of its lines";
    EXPECT_EQ(failed->reason.rfind("a work file could not be written: " + msg.body_file, 0), 0u)
        << failed->reason;
    EXPECT_FALSE(failed->ends_pass);
    EXPECT_NE(console.find(msg.body_file), std::string::npos) << console;
    EXPECT_EQ(read_raw(msg.body_file), "another program's file");
}

}  // namespace
}  // namespace engine
