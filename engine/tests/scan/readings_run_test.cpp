// Messages that read more than one way, and enclosed messages, through the built engine with the
// antivirus engine of the build and the real mail sender, one fixture each
// (tests/data/readings/<name>.eml): views that disagree on a message's parts, header values given as
// encoded words, boundaries written in forms readers read apart, enclosed messages at the top
// level and inside parts, with their own line ends. The fixtures name the test file by
// placeholders ({EICAR} for its bytes, {EICAR-BASE64} for their base64 text on one line,
// {EICAR-UU-1} and {EICAR-UU-2} for its two uuencoded lines, {SCRIPT-BASE64} for a harmless
// script's base64 text) so that no file of the tree holds it. The fixtures named fuzz-* are
// leaks the message-level differential fuzzer found, minimised. Each row checks that python's email
// package (default and compat32 policies) finds neither the test file nor a forbidden name in a
// delivered message, that the message is not lost (delivered, or in the quarantine directory as
// it came), and the report line that says why.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::base64_lines;
using testing::eicar;
using testing::file_exists;
using testing::read_raw;
using testing::visible;

const std::string kScript = "WScript.Echo 1";

// One line of base64 text, no line end.
std::string base64_line(const std::string& bytes) {
    std::string lines = base64_lines(bytes);
    std::string out;
    for (char c : lines)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// The uuencoded data lines of `bytes` (45 bytes a line), no line ends.
std::vector<std::string> uuencoded_lines(const std::string& bytes) {
    const auto put = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
        const std::string chunk = bytes.substr(at, 45);
        std::string line(1, put(static_cast<unsigned>(chunk.size())));
        for (std::size_t i = 0; i < chunk.size(); i += 3) {
            unsigned n = static_cast<unsigned char>(chunk[i]) << 16;
            if (i + 1 < chunk.size()) n |= static_cast<unsigned char>(chunk[i + 1]) << 8;
            if (i + 2 < chunk.size()) n |= static_cast<unsigned char>(chunk[i + 2]);
            for (int shift : {18, 12, 6, 0}) line += put((n >> shift) & 63);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A fixture's bytes as they are (its line ends are part of the case), placeholders filled in.
std::string fixture(const std::string& name) {
    std::string m =
        read_raw(std::string(VARNHOLT_SOURCE_DIR) + "/engine/tests/data/readings/" + name + ".eml");
    replace_all(m, "{EICAR-BASE64}", base64_line(eicar()));
    replace_all(m, "{SCRIPT-BASE64}", base64_line(kScript));
    const std::vector<std::string> uu = uuencoded_lines(eicar());
    for (std::size_t i = 0; i < uu.size(); ++i)
        replace_all(m, "{EICAR-UU-" + std::to_string(i + 1) + "}", uu[i]);
    replace_all(m, "{EICAR}", eicar());
    return m;
}

// A name a reader shows that the rules forbid (*.vbs): without case, control bytes, and the
// blanks and dots a file system drops from a name's end.
bool forbidden_name(const std::string& name) {
    std::string kept;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.pop_back();
    return kept.ends_with(".vbs");
}

// The test file, with the trailing whitespace its definition allows.
bool is_test_file(std::string_view payload) {
    const std::string file = eicar();
    if (!payload.starts_with(file)) return false;
    for (char c : payload.substr(file.size()))
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\x1a') return false;
    return true;
}

constexpr const char* kEncodedWordType =
    " reads more than one way: its Content-Type field reads otherwise with its encoded words "
    "decoded.\r\n";
constexpr const char* kRepeatedType =
    " reads more than one way: a Content-Type field of it is repeated with another type.\r\n";
// The test file in a file of the second view's, which the split cannot remove alone.
constexpr const char* kNoAttachment = ".MV2 is no attachment.\r\n";

class ReadingsRun : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        warning_sections({"VirusWarningToSender", "VirusWarningToRecipient", "VirusWarningToAdmin",
                          "AttachmentRemovedWarningToAdmin", "AttachmentRemovedWarningToSender",
                          "AttachmentRemovedWarningToRecipient"});
        set("General", "AttachmentsNotAllowed", "*.vbs");
    }
};

TEST_F(ReadingsRun, NoReadingOfAnyFixtureDeliversTheTestFileOrAForbiddenName) {
    const struct Case {
        const char* fixture;
        const char* logged;  // the report line that says why
        bool clean = false;  // real mail without the test file: given back byte for byte
    } cases[] = {
        // A header value given as an encoded word reads both ways.
        {"encoded-word-content-type", kEncodedWordType},
        {"encoded-word-content-type-vbs", kEncodedWordType},
        // Text behind a quoted boundary's closing quote: delimiter lines as written.
        {"quoted-boundary-then-text", kNoAttachment},
        // The whole message enclosed in a message/rfc822 body: forms caught at the top level.
        {"enclosed-boundary-slash", kNoAttachment},
        {"enclosed-boundary-blank", kNoAttachment},
        {"enclosed-boundary-comment", kNoAttachment},
        {"enclosed-boundary-trailing-quote", kNoAttachment},
        {"enclosed-nul-in-vbs-name", "Reserved Attachment <run.vbs> is seen only by the second view.\r\n"},
        {"enclosed-boundary-nul-vbs", "Reserved Attachment <run.vbs> is seen only by the second view.\r\n"},
        // Enclosed messages of every kind, at every depth.
        {"enclosed-global", kNoAttachment},
        {"enclosed-partial", kNoAttachment},
        {"enclosed-twice", kNoAttachment},
        // An enclosed message's transfer encoding that a reader cannot apply: its content as
        // it is written is scanned too.
        {"fuzz-enclosed-global-part-encoding-comment", kNoAttachment},
        {"enclosed-encoding-trailing-blank", kNoAttachment},
        // An enclosed message with an empty header: its body is its text.
        {"enclosed-empty-header", kNoAttachment},
        // A boundary with a quoted pair, and two transfer encodings.
        {"two-ambiguities", "Moving infected file notes.dat to Quarantine Directory.\r\n"},
        // Enclosed messages with line ends of their own (bare CR) in a message of CR LF.
        {"enclosed-bare-cr-multipart", kNoAttachment},
        {"enclosed-bare-cr-external-body", kNoAttachment},
        // Leaks the differential fuzzer found.
        {"fuzz-enclosed-boundary-slash-vbs", "Reserved Attachment <readme.vbs> is seen only by the second view.\r\n"},
        {"fuzz-encoded-word-type-uuencoded-vbs", kEncodedWordType},
        {"fuzz-encoded-word-type-nested-vbs", kEncodedWordType},
        {"fuzz-bare-cr-enclosing-vbs", "Reserved Attachment <readme.vbs> is seen only by the second view.\r\n"},
        {"fuzz-bare-cr-enclosed-base64", kNoAttachment},
        {"fuzz-bare-cr-enclosed-vbs", "Reserved Attachment <readme.vbs> is seen only by the second view.\r\n"},
        {"fuzz-bare-cr-enclosed-uuencoded", kNoAttachment},
        {"fuzz-no-first-delimiter-enclosed-uuencoded-vbs", "Reserved Attachment <readme.vbs> is seen only by the second view.\r\n"},
        {"fuzz-some-bare-cr-enclosing-vbs", "Reserved Attachment <readme.vbs> is seen only by the second view.\r\n"},
        {"fuzz-nul-in-media-type-vbs", "Reserved Attachment <readme.vbs> is seen only by the second view.\r\n"},
        {"fuzz-body-disposition-folded-vbs", "Reserved Attachment <readme.vbs>. Deleting!\r\n"},
        {"fuzz-bare-cr-body-disposition-tab-vbs", "Reserved Attachment <readme.vbs>. Deleting!\r\n"},
        {"fuzz-enclosed-repeated-type-vbs", kRepeatedType},
        {"fuzz-enclosing-repeated-type-vbs", kRepeatedType},
        {"fuzz-name-with-comment-vbs", "Reserved Attachment <readme.vbs>. Deleting!\r\n"},
        {"nul-in-media-type-vbs", "Reserved Attachment <readme.vbs> is seen only by the second view.\r\n"},
        // Clean mail of the same shapes reads one way: it comes back as it came.
        {"forwarded-clean", "Return Code from AV is 0\r\n", true},
        {"forwarded-text-clean", "Return Code from AV is 0\r\n", true},
        {"encoded-name-clean", "Return Code from AV is 0\r\n", true},
        {"quoted-boundary-trailing-blank-clean", "Return Code from AV is 0\r\n", true},
    };
    struct Queued {
        const Case* c;
        std::string m;
    };
    std::vector<Queued> queued;
    for (const Case& c : cases) queued.push_back({&c, queue(fixture(c.fixture))});
    claim();
    std::vector<std::string> claimed;
    for (const Queued& q : queued) claimed.push_back(read_raw(q.m + ".MS_"));
    pass(std::chrono::seconds(60) * queued.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const Queued& q = queued[i];
        SCOPED_TRACE(q.c->fixture);
        const std::string section = section_of(q.m);
        EXPECT_NE(section.find(q.c->logged), std::string::npos) << section;
        EXPECT_FALSE(file_exists(q.m + ".MS_")) << section;
        const std::string name = fs::path(q.m).filename().string() + ".MSG";
        if (q.c->clean) {
            EXPECT_EQ(read_raw(q.m + ".MSG"), claimed[i]) << section;
            EXPECT_EQ(section.find("more than one way"), std::string::npos) << section;
            continue;
        }
        if (!file_exists(q.m + ".MSG")) {
            EXPECT_EQ(read_raw(quarantine + "/" + name), claimed[i]) << "not lost\n" << section;
            continue;
        }
        const std::string delivered = read_raw(q.m + ".MSG");
        for (const char* policy : {"default", "compat32"}) {
            for (const auto& leaf : testing::python_leaves(
                     q.m + ".MSG", root / ("leaves-" + std::to_string(i) + policy), policy)) {
                EXPECT_FALSE(is_test_file(leaf.payload))
                    << policy << "\n" << visible(delivered) << section;
                EXPECT_FALSE(forbidden_name(leaf.name))
                    << policy << " shows " << visible(leaf.name) << "\n" << visible(delivered)
                    << section;
            }
        }
    }
}

}  // namespace
}  // namespace engine
