// The rebuild in-process, over messages that the header pass and the body split have cut into
// their segments: removed parts and their part headers left out, every other part written back
// as it came (held against python3's email package), the notice of a signed message, a vanished
// part file, the file times, and the names of the output file and the copy of the original.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/body_split.h"
#include "engine/header_pass.h"
#include "engine/rebuild.h"
#include "message_bench.h"
#include "pipeline_fixture.h"
#include "platform/files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::MessageBench;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

// A claimed message cut into its segments, as the pipeline has it before the rebuild.
class SplitMessage {
public:
    // Claims the bytes under the name QL7, runs the header pass over the claimed file and expects
    // it to choose Process, then splits the body. The order is the pipeline's own: both steps fill
    // the same msg, whose segments the rebuild then walks.
    explicit SplitMessage(std::string_view bytes) {
        claimed = bench.claim("QL7", bytes);
        EXPECT_EQ(header_pass(bench.run, msg, claimed, bench.work_dir,
                              recipient_header_name(bench.run)),
                  HeaderOutcome::Process);
        split_body(bench.run, msg, bench.work_dir);
    }
    // Returns the first segment whose value is set and whose display name matches. When none
    // matches, the test is marked failed and the first segment is still returned, so the caller
    // gets a reference and the test can go on to its other checks.
    Segment& attachment(std::string_view name) {
        for (Segment& s : msg.segments)
            if (s.value && s.display_name == name) return s;
        ADD_FAILURE() << "no attachment " << name;
        return msg.segments.begin().operator*();
    }
    // Unless a test says otherwise, the message counts as changed and is rebuilt in queue mode.
    // The rebuilt bytes replace the claimed file, which is why result reads back the claimed path.
    RebuildOutcome rebuild(bool changed = true, ScanMode mode = ScanMode::Queue) {
        return rebuild_message(bench.run, msg, changed, mode);
    }
    std::string result() const { return read_raw(claimed); }
    // Each call decodes into a fresh directory (parts1, parts2, ...), so two calls in one test
    // never share files.
    std::vector<std::string> leaf_parts() {
        return testing::python_leaf_parts(claimed, bench.root / ("parts" + std::to_string(++n_)));
    }

    MessageBench bench;
    MessageContext msg;
    std::string claimed;

private:
    int n_ = 0;
};

// Two parts: a plain text part and a base64 attachment named x.exe, which the tests remove, delete
// or keep.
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
    // The header pass has put the multipart note in front of the body. The x.exe delimiter line,
    // its part header and its body are gone, so the closing delimiter follows "Hello" directly.
    EXPECT_EQ(visible(m.result()),
              visible("From: a@outside.example\r\nSubject: s\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                      "This is a multi-part message in MIME format.\r\n\r\n"
                      "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n--b--\r\n\r\n"));
    // The ql7.OUT file written beside the claimed one does not outlive the rebuild.
    EXPECT_FALSE(fs::exists(m.bench.queue_dir + "/ql7.OUT"));
}

TEST(EngineRebuild, PartsAreWrittenBackInTheirOwnEncoding) {
    const std::string long_line(200, 'q');
    const std::string eml =
        "From: a@outside.example\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "caf=C3=A9 " + long_line + "\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n--b--\r\n";
    SplitMessage m(eml);
    // The on-access scanner cleaned the attachment: its new bytes go out base64-encoded.
    const std::string cleaned(300, '\x01');
    // Marking the segment Cleaned makes the rebuild write the part from its file rather than from
    // its original bytes.
    Segment& bin = m.attachment("x.bin");
    write_raw(bin.path, cleaned);
    bin.status = SegmentStatus::Cleaned;
    ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);

    // The encoded text ends with a line break of its own.
    EXPECT_EQ(m.leaf_parts(),
              (std::vector<std::string>{"caf\xC3\xA9 " + long_line + "\r\n", cleaned}));
    const std::string out = m.result();
    std::size_t qp_lines = 0, base64_lines = 0;
    // Walks the output one CRLF-ended line at a time; a tail with no CRLF is never visited.
    for (std::size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = out.substr(at, end - at);
        // "caf=C3=A9 " plus 200 q makes 210 encoded characters. With soft breaks holding each line
        // to at most 74 characters, that takes at least three lines.
        if (line.starts_with("qqq") || line.starts_with("caf=C3=A9")) {
            ++qp_lines;
            EXPECT_LE(line.size(), 74u) << line;
        }
        if (line.starts_with("AQEB")) {
            ++base64_lines;
            // Every base64 line but the last has exactly 76 characters; the short last one is the
            // line followed by an empty line and the closing delimiter.
            EXPECT_TRUE(line.size() == 76 || out.find(line + "\r\n\r\n--b--") != std::string::npos)
                << "76 characters but the last: " << line;
        }
    }
    EXPECT_GE(qp_lines, 3u) << visible(out);
    EXPECT_EQ(base64_lines, 6u) << visible(out);
}

TEST(EngineRebuild, SignedMessageWarnsInItsUnencodedTextPart) {
    const std::string notice =
        "\r\n******\r\n"
        "This E-Mail possibly is a digitally signed message with Security\r\n"
        "Certificate.  As this email was modified at the Gateway by Varnholt,\r\n"
        "your browser might give \"Invalid Signature\" warning.  Please ignore\r\n"
        "this warning.\r\n******\r\n\r\n\r\n";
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
        // A multipart/signed message whose text part is unencoded, or quoted-printable when the
        // case adds that header, followed by a signature part.
        SplitMessage m(
            "From: a@outside.example\r\nContent-Type: multipart/signed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n" + c.encoding + "\r\nSigned text\r\n"
            "--b\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n--b--\r\n");
        // Set by hand, so the notice path is taken whatever the header pass decided about signing.
        m.msg.signed_mail = true;
        ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
        const std::string out = m.result();
        // The notice sits between the empty line that ends the part header and the text itself,
        // and only when the text part is unencoded.
        EXPECT_EQ(out.find("\r\n\r\n" + notice + "Signed text") != std::string::npos, c.notice)
            << visible(out);
        EXPECT_EQ(out.find("digitally signed") != std::string::npos, c.notice);
    }
}

TEST(EngineRebuild, VanishedPartFileLeavesAnEmptyLine) {
    SplitMessage m(kTwoParts);
    // The rebuild gets no bytes for this part, yet must still report Rebuilt.
    fs::remove(m.attachment("x.exe").path);
    ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
    // The part's own line end, the empty line, and the line end in front of the boundary.
    EXPECT_NE(m.result().find("Content-Transfer-Encoding: base64\r\n\r\n\r\n\r\n--b--\r\n"),
              std::string::npos)
        << visible(m.result());
}

TEST(EngineRebuild, UuencodedAttachmentIsUuencodedAgainUnderItsName) {
    // The uuencoded block lies in a body that has no MIME structure, so the split finds x.exe from
    // its "begin" line.
    const std::string eml =
        "From: a@outside.example\r\n\r\ntext\r\nbegin 644 x.exe\r\n\"35H`\r\n`\r\nend\r\nafter\r\n";
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "kept");
        SplitMessage m(eml);
        if (removed) m.attachment("x.exe").status = SegmentStatus::Removed;
        ASSERT_EQ(m.rebuild(), RebuildOutcome::Rebuilt);
        const std::string out = m.result();
        // The block and its "end" line stay when kept; when removed, none of them remain.
        EXPECT_EQ(out.find(" x.exe\r\n\"35H`\r\n`\r\nend\r\n") != std::string::npos, !removed)
            << visible(out);
        // The text in front of the block still follows the empty line that ends the header, in
        // both cases.
        EXPECT_NE(out.find("\r\n\r\ntext\r\n"), std::string::npos) << visible(out);
        EXPECT_NE(out.find("after"), std::string::npos) << "the text behind the block stays";
    }
}

TEST(EngineRebuild, QueueModeKeepsTheClaimedFilesTime) {
    for (ScanMode mode : {ScanMode::Queue, ScanMode::Mailbox}) {
        SplitMessage m(kTwoParts);
        // Fixed seconds since the epoch, well in the past, so a fresh write always lands later.
        const std::int64_t then = 1600000000;
        ASSERT_TRUE(platform::set_modification_time(m.claimed, then).ok());
        ASSERT_EQ(m.rebuild(true, mode), RebuildOutcome::Rebuilt);
        const std::int64_t now = platform::modification_time(m.claimed).value_or(0);
        // Queue mode puts the old time back on the rewritten file; mailbox mode leaves the time of
        // the write.
        if (mode == ScanMode::Queue) EXPECT_EQ(now, then);
        else EXPECT_GT(now, then) << "the time of its writing";
    }
}

TEST(EngineRebuild, NamesBesideTheClaimedFileAndInTheQuarantine) {
    // The output name keeps the directory, lowercases the stem, turns its dots into underscores
    // and ends in .OUT. For example "QL1.a.MS_" gives "ql1_a.OUT".
    EXPECT_EQ(output_file_name("/q/LocalQ/QL12345.MS_"), "/q/LocalQ/ql12345.OUT");
    EXPECT_EQ(output_file_name("/q/LocalQ/QL1.a.MS_"), "/q/LocalQ/ql1_a.OUT");
    // The copy's name has no directory: the stem in upper case with dots turned into underscores,
    // followed by _ORIGINAL.MSG.
    EXPECT_EQ(original_copy_name("/q/LocalQ/QL12345.MS_"), "QL12345_ORIGINAL.MSG");
    EXPECT_EQ(original_copy_name("/q/LocalQ/ql1.a.ms_"), "QL1_A_ORIGINAL.MSG");
}

TEST(EngineRebuild, EmptySegmentListWritesNothing) {
    MessageBench bench;
    MessageContext msg;
    // With no segments there is nothing to write, so the rebuild returns Nothing and leaves the
    // queue directory empty.
    EXPECT_EQ(rebuild_message(bench.run, msg, true, ScanMode::Queue), RebuildOutcome::Nothing);
    EXPECT_TRUE(fs::is_empty(bench.queue_dir));
}

}  // namespace
}  // namespace engine
