// The rebuild in-process, over messages that the header pass and the body split have cut into
// their segments: removed parts and their part headers left out, unchanged parts copied as they
// came and changed ones encoded anew (held against python3's email package), the notice of a signed message, a vanished
// part file, the file times, and the names of the output file and the copy of the original.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "engine/split/body_split.h"
#include "engine/header/header_pass.h"
#include "engine/rebuild/rebuild.h"
#include "message_bench.h"
#include "pipeline_fixture.h"
#include "platform/files.h"

namespace engine {
namespace {

// The rebuild alone: the scan of the new message is the pipeline's (its own tests).
const RebuiltMessageCheck kNoScan = [](RunContext&, MessageContext&, const std::string&) {
    return RebuiltScan::Clean;
};

namespace fs = std::filesystem;
using testing::count_of;
using testing::MessageBench;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

// A claimed message cut into its segments, as the pipeline has it before the rebuild.
class SplitMessage {
public:
    explicit SplitMessage(std::string_view bytes) {
        claimed = bench.claim("QL7", bytes);
        EXPECT_EQ(header_pass(bench.run, msg, claimed,
                              recipient_header_name(bench.run)).outcome,
                  HeaderOutcome::Process);
        split_body(bench.run, msg);
    }
    Segment& attachment(std::string_view name) {
        for (Segment& s : msg.segments)
            if (s.is_attachment && s.display_name == name) return s;
        ADD_FAILURE() << "no attachment " << name;
        return msg.segments.begin().operator*();
    }
    RebuildOutcome rebuild(bool changed = true, ScanMode mode = ScanMode::Queue) {
        return rebuild_message(bench.run, msg, changed, mode, kNoScan);
    }
    std::string result() const { return read_raw(claimed); }
    std::vector<std::string> leaf_parts() {
        return testing::python_leaf_parts(claimed, bench.root / ("parts" + std::to_string(++n_)));
    }

    MessageBench bench;
    MessageContext msg;
    std::string claimed;

private:
    int n_ = 0;
};

constexpr std::string_view kTwoParts =
    "From: a@outside.example\r\nSubject: s\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
    "--b\r\nContent-Type: application/octet-stream; name=\"x.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n--b--\r\n";

TEST(EngineRebuild, RemovedPartGoesWithItsPartHeader) {
    SplitMessage m(kTwoParts);
    m.attachment("x.exe").status = SegmentStatus::Removed;
    ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
    // The header as the header pass wrote it (with its multipart note), then the body as it
    // came, the removed part's delimiter line, header and body left out.
    EXPECT_EQ(visible(m.result()),
              visible("From: a@outside.example\r\nSubject: s\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                      "This is a multi-part message in MIME format.\r\n"
                      "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n--b--\r\n"));
    EXPECT_FALSE(fs::exists(m.bench.queue_dir + "/ql7.OUT"));
}

TEST(EngineRebuild, OnlyChangedPartsAreEncodedAnew) {
    // A quoted-printable text part longer than its encoder would write it stays as it came; the
    // two attachments the on-access scanner cleaned go out from their new bytes, each in its own
    // encoding, and the quoted-printable one gets no line end its bytes did not have.
    const std::string long_line(200, 'q');
    const std::string text_part =
        "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "caf=C3=A9 " + long_line + "\r\n";
    const std::string eml =
        "From: a@outside.example\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" +
        text_part +
        "--b\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n"
        "--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nold=\r\n--b--\r\n";
    SplitMessage m(eml);
    const std::string cleaned(300, '\x01');
    const std::string notes = "first line \r\n" + std::string(100, 'n') + "\rlast, no line end";
    for (auto [name, bytes] : {std::pair{"x.bin", cleaned}, std::pair{"notes.txt", notes}}) {
        Segment& s = m.attachment(name);
        write_raw(s.file, bytes);
        s.status = SegmentStatus::Cleaned;
    }
    ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);

    const std::string out = m.result();
    EXPECT_NE(out.find(text_part + "--b\r\n"), std::string::npos) << visible(out);
    EXPECT_EQ(m.leaf_parts(),
              (std::vector<std::string>{"caf\xC3\xA9 " + long_line, cleaned, notes}));
    std::size_t qp_lines = 0, base64_lines = 0;
    const std::size_t notes_at = out.find("name=\"notes.txt\"");
    for (std::size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = out.substr(at, end - at);
        if (at > notes_at && (line.starts_with("first") || line.starts_with("nnn"))) {
            ++qp_lines;
            EXPECT_LE(line.size(), 74u) << line;
        }
        if (line.starts_with("AQEB")) {
            ++base64_lines;
            EXPECT_TRUE(line.size() == 76 || out.find(line + "\r\n--b\r\n") != std::string::npos)
                << "76 characters but the last: " << line;
        }
    }
    EXPECT_GE(qp_lines, 3u) << visible(out);
    EXPECT_EQ(base64_lines, 6u) << visible(out);
}

TEST(EngineRebuild, PartWhoseWorkFileChangedIsWrittenFromIt) {
    // A later stage (the disclaimer) appended to a text part's work file: that part is written
    // from the file in its own encoding, every other stretch stays as it came.
    struct Case {
        const char* what;
        std::string encoding;  // of the text part
        std::string text;      // as the message carries it
        std::string decoded;   // its work file after the split
    } cases[] = {
        {"unencoded", "7bit", "Line one\r\nLine two", "Line one\r\nLine two"},
        {"quoted-printable with a lone CR and a trailing blank", "quoted-printable",
         "one=0Dtwo=20\r\nthree=\r\n four", "one\rtwo \r\nthree four"},
    };
    const std::string added = "\r\n-- \r\nSent through the gateway";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tail =
            "--b\r\nContent-Type: application/octet-stream; name=\"x.exe\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n"
            "--b\r\nContent-Type: image/gif; name=\"kept.gif\"\r\nContent-ID: <k@x>\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nR0lG\r\n--b--\r\nepilogue\r\n";
        SplitMessage m(
            "From: a@outside.example\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: " + c.encoding +
            "\r\n\r\n" + c.text + "\r\n" + tail);
        Segment* text = m.msg.segments.first_of(SegmentType::TextPart);
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(visible(read_raw(text->file)), visible(c.decoded));
        write_raw(text->file, c.decoded + added);
        m.attachment("x.exe").status = SegmentStatus::Removed;
        ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
        const std::string out = m.result();
        EXPECT_EQ(m.leaf_parts(), (std::vector<std::string>{c.decoded + added, "GIF"}));
        const std::size_t kept = tail.find("--b\r\nContent-Type: image/gif");
        EXPECT_TRUE(out.ends_with(tail.substr(kept))) << visible(out);
    }
}

TEST(EngineRebuild, SecondRebuildWorksOnTheRebuiltMessage) {
    // The outgoing zip rebuilds a message a second time: the segments then stand for the
    // stretches of the rebuilt message.
    const std::string part_a =
        "--b\r\nContent-Type: application/octet-stream; name=\"a.exe\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n";
    const std::string part_b =
        "--b\r\nContent-Type: application/octet-stream; name=\"b.exe\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nTVpQ\r\n";
    const std::string body = "preamble\r\n--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
    SplitMessage m("From: a@outside.example\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" +
                   body + part_a + part_b + "--b--\r\n");
    m.attachment("a.exe").status = SegmentStatus::Removed;
    ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
    EXPECT_TRUE(m.result().ends_with(body + part_b + "--b--\r\n")) << visible(m.result());
    m.attachment("b.exe").status = SegmentStatus::Removed;
    ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
    EXPECT_TRUE(m.result().ends_with(body + "--b--\r\n")) << visible(m.result());
    // A preamble of the message's own takes no multipart note, in neither rebuild.
    EXPECT_EQ(count_of(m.result(), "This is a multi-part message"), 0u) << visible(m.result());
}

// The notice the rebuild puts in front of the text of a signed message it changed.
constexpr std::string_view kSignatureNotice =
    "\r\n******\r\n"
    "This E-Mail possibly is a digitally signed message with Security\r\n"
    "Certificate.  As this email was modified at the Gateway by Varnholt,\r\n"
    "your browser might give \"Invalid Signature\" warning.  Please ignore\r\n"
    "this warning.\r\n******\r\n\r\n\r\n";

TEST(EngineRebuild, SignedMessageWarnsInItsUnencodedTextPart) {
    const std::string notice(kSignatureNotice);
    struct Case {
        const char* what;
        std::string encoding;  // of the text part
        bool notice;
    } cases[] = {
        {"unencoded text part", "", true},
        {"quoted-printable text part", "Content-Transfer-Encoding: quoted-printable\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplitMessage m(
            "From: a@outside.example\r\nContent-Type: multipart/signed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n" + c.encoding + "\r\nSigned text\r\n"
            "--b\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n--b--\r\n");
        m.msg.signed_mail = true;
        ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
        const std::string out = m.result();
        EXPECT_EQ(out.find("\r\n\r\n" + notice + "Signed text") != std::string::npos, c.notice)
            << visible(out);
        EXPECT_EQ(out.find("digitally signed") != std::string::npos, c.notice);
    }
}

// The notice goes where it changes no signed bytes: in front of a text part outside every
// signed part, else as a part of its own ahead of the signed part; never into a preamble.
TEST(EngineRebuild, SignatureNoticeNeverGoesInsideASignedPart) {
    const std::string notice(kSignatureNotice);
    const std::string own_part =
        "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + notice;
    const std::string head =
        "From: a@outside.example\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "Preamble of its own.\r\n";
    const std::string signed_part =
        "--b\r\nContent-Type: multipart/signed; protocol=\"application/pkcs7-signature\";\r\n"
        "\tboundary=\"s\"\r\n\r\nThis is an S/MIME signed message\r\n\r\n"
        "--s\r\nContent-Type: text/plain\r\n\r\nSigned text\r\n"
        "--s\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n--s--\r\n";
    const std::string virus =
        "--b\r\nContent-Type: application/octet-stream; name=\"x.exe\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n";
    const std::string text = "--b\r\nContent-Type: text/plain\r\n\r\nOutside text\r\n";
    struct Case {
        const char* what;
        std::string body;      // behind the header, the removed attachment included
        std::string expected;  // the rebuilt body
    } cases[] = {
        {"signed part beside the removed attachment: a part of its own ahead of it",
         signed_part + virus + "--b--\r\n", own_part + signed_part + "--b--\r\n"},
        {"the removed attachment first: ahead of the signed part, not in the preamble",
         virus + signed_part + "--b--\r\n", own_part + signed_part + "--b--\r\n"},
        {"a text part outside the signed part: in front of its text",
         text + signed_part + virus + "--b--\r\n",
         "--b\r\nContent-Type: text/plain\r\n\r\n" + notice + "Outside text\r\n" + signed_part +
             "--b--\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplitMessage m(head + c.body);
        m.msg.signed_mail = true;
        m.attachment("x.exe").status = SegmentStatus::Removed;
        ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
        EXPECT_EQ(visible(m.result()), visible(head + c.expected));
    }
}

TEST(EngineRebuild, VanishedPartFileLeavesAnEmptyLine) {
    SplitMessage m(kTwoParts);
    fs::remove(m.attachment("x.exe").file);
    ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
    // The part's own line end, the empty line, and the line end in front of the boundary.
    EXPECT_NE(m.result().find("Content-Transfer-Encoding: base64\r\n\r\n\r\n\r\n--b--\r\n"),
              std::string::npos)
        << visible(m.result());
}

TEST(EngineRebuild, UuencodedBlockStaysAsItCameGoesWholeOrIsUuencodedAgain) {
    const std::string block = "begin 644 x.exe\r\n\"35H`\r\n`\r\nend\r\n";
    const std::string body = "text\r\n" + block + "after, no line end";
    struct Case {
        const char* what;
        SegmentStatus status;
        std::string expected_body;
    } cases[] = {
        {"kept", SegmentStatus::Present, body},
        {"removed", SegmentStatus::Removed, "text\r\nafter, no line end"},
        // The cleaned file ("MZP"), under the name of its "begin" line.
        {"cleaned", SegmentStatus::Cleaned,
         "text\r\nbegin 644 x.exe\r\n#35I0\r\n`\r\nend\r\nafter, no line end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplitMessage m("From: a@outside.example\r\n\r\n" + body);
        Segment& file = m.attachment("x.exe");
        file.status = c.status;
        if (c.status == SegmentStatus::Cleaned) write_raw(file.file, "MZP");
        (void)::chmod(file.file.c_str(), 0644);
        ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
        EXPECT_EQ(visible(m.result()),
                  visible("From: a@outside.example\r\n\r\n" + c.expected_body));
    }
}

TEST(EngineRebuild, QueueModeKeepsTheClaimedFilesTime) {
    for (ScanMode mode : {ScanMode::Queue, ScanMode::Mailbox}) {
        SplitMessage m(kTwoParts);
        const std::int64_t then = 1600000000;
        ASSERT_TRUE(platform::set_modification_time(m.claimed, then).ok());
        ASSERT_EQ(m.rebuild(true, mode), RebuildOutcome::Rebuilt);
        const std::int64_t now = platform::modification_time(m.claimed).value_or(0);
        if (mode == ScanMode::Queue) EXPECT_EQ(now, then);
        else EXPECT_GT(now, then) << "the time of its writing";
    }
}

TEST(EngineRebuild, NamesBesideTheClaimedFileAndInTheQuarantine) {
    EXPECT_EQ(output_file_name("/q/LocalQ/QL12345.MS_"), "/q/LocalQ/ql12345.OUT");
    EXPECT_EQ(output_file_name("/q/LocalQ/QL1.a.MS_"), "/q/LocalQ/ql1_a.OUT");
    EXPECT_EQ(original_copy_name("/q/LocalQ/QL12345.MS_"), "QL12345_ORIGINAL.MSG");
    EXPECT_EQ(original_copy_name("/q/LocalQ/ql1.a.ms_"), "QL1_A_ORIGINAL.MSG");
}

TEST(EngineRebuild, EmptySegmentListWritesNothing) {
    MessageBench bench;
    MessageContext msg;
    EXPECT_EQ(rebuild_message(bench.run, msg, true, ScanMode::Queue, kNoScan), RebuildOutcome::Nothing);
    EXPECT_TRUE(fs::is_empty(bench.queue_dir));
}

}  // namespace
}  // namespace engine
