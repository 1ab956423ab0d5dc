// The disclaimer over messages claimed in a queue directory and split by the real header pass
// and body split: the exact bytes the splice puts into the unchanged message, a second split of
// the spliced message that finds every other part decoded byte for byte as before, the part
// files of a message that is rebuilt, local mail, which gets nothing, and the media type the
// split gives every text and part body, which chooses the form, and the levels of a message that
// make it signed or encrypted.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/split/body_split.h"
#include "engine/content/disclaimer.h"
#include "engine/header/header_pass.h"
#include "engine/mime/media_types.h"
#include "message_bench.h"

namespace engine {
namespace {

using testing::crlf;
using testing::read_raw;
using testing::visible;

// Three lines with an '=' and an 8-bit character, as the console writes them.
const std::string kDisclaimer = "Keep this = private.\r\nCaf\xE9 for all.\r\nThird line\r\n";

const std::string kHead = "X-QLRcpt-To: joe@outside.example\nFrom: ann@example.org\n";

const std::string kPlain = kHead + "Subject: Lunch\n\nHello Joe,\n\nsee you at noon.\nAnn\n";

const std::string kAlternativeQp = kHead +
    "Subject: News\nMIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
    "--alt\nContent-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n\n"
    "Caf=C3=A9 opens at nine.=20\nA soft=\n break.\n"
    "--alt\nContent-Type: text/HTML; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n\n"
    "<p style=3D\"color:red\">Caf=C3=A9 opens=\n at nine.</p>\n"
    "--alt--\n";

const std::string kBase64Text = kHead +
    "Subject: Encoded\nMIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
    "--alt\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
    "SGVsbG8gSm9lLApzZWUgeW91IGF0IG5vb24uCg==\n"
    "--alt\nContent-Type: text/html\n\n"
    "<p>Hello Joe,</p>\n"
    "--alt--\n";

const std::string kSingleAttachment = kHead +
    "Subject: Scan\nMIME-Version: 1.0\n"
    "Content-Type: application/pdf; name=\"scan.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"scan.pdf\"\n\n"
    "JVBERi0xLjQgcmVwb3J0JVBERi0xLjQgcmVwb3J0\n";

const std::string kFlatMixed = kHead +
    "Subject: Tool\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
    "--outer\nContent-Type: text/plain; charset=us-ascii\n\n"
    "Here is the tool.\nRun it twice.\n"
    "--outer\nContent-Type: text/html\n\n"
    "<p>Here is the tool.</p>\n"
    "--outer\nContent-Type: application/octet-stream; name=\"x.exe\"\n"
    "Content-Transfer-Encoding: base64\n\n"
    "TVogdG9vbCBzdHViAAECIHdpdGggYSBmZXcgY29udHJvbCBieXRlcw0K\n"
    "--outer--\n";

// What a segment holds: its file's bytes, or its own text for boundary lines and part headers.
struct Stretch {
    SegmentType type;
    std::string bytes;
};

class Disclaimer : public ::testing::Test {
protected:
    void SetUp() override {
        bench.set("General", "DisclaimerEnabled", "1");
        testing::write_raw(bench.program_dir + "/Disclaim.txt", kDisclaimer);
    }

    // Claims and splits the message; the claimed file's bytes.
    std::string split(const std::string& eml) {
        const std::string bytes = crlf(eml);
        claimed = bench.claim("QL1", bytes);
        split_claimed();
        return bytes;
    }

    void split_claimed() {
        msg = MessageContext{};
        ASSERT_EQ(header_pass(bench.run, msg, claimed,
                              recipient_header_name(bench.run)).outcome,
                  HeaderOutcome::Process);
        ASSERT_FALSE(split_body(bench.run, msg).has_value());
    }

    std::vector<Stretch> stretches() const {
        std::vector<Stretch> out;
        for (const Segment& s : msg.segments) {
            const bool own_text =
                s.type == SegmentType::ClosingBoundary || s.type == SegmentType::PartHeader;
            if (s.type == SegmentType::ClaimedFile) continue;
            out.push_back({s.type, own_text ? s.text : read_raw(s.file)});
        }
        return out;
    }

    DisclaimerOutcome splice() {
        return add_disclaimer(bench.run, msg, DisclaimerMode::Splice, msg.goes_outside,
                              ScanMode::Queue);
    }

    testing::MessageBench bench;
    std::string claimed;
    MessageContext msg;
};

// The spliced message's exact bytes; then a second split, in which only the parts that took the
// disclaimer differ, each by the disclaimer's lines behind its text as before.
TEST_F(Disclaimer, SpliceIntoUnchangedOutgoingMessages) {
    const std::string plain_lines =
        "\r\nKeep this = private.\r\nCaf\xE9 for all.\r\nThird line\r\n\r\n";
    const std::string qp_lines =
        "\r\nKeep this =3D private.\r\nCaf=E9 for all.\r\nThird line\r\n\r\n";
    const std::string qp_html =
        "\r\n<html>\r\nKeep this =3D private.<br>\r\nCaf=E9 for all.<br>\r\n"
        "Third line<br>\r\n<br>\r\n</html>\r\n";
    const std::string first_html = "\r\n<html><br>\r\nKeep this = private.<br>\r\n"
                                   "Caf\xE9 for all.<br>\r\nThird line<br>\r\n<br>\r\n</html>\r\n";
    struct Insert {
        std::string before;  // the insertion goes in front of the first line that begins so
        std::string bytes;
    };
    struct Case {
        const char* what;
        const std::string& eml;
        std::vector<Insert> inserts;  // none: the message stays as it came
    } cases[] = {
        {"plain text", kPlain, {{"", plain_lines}}},
        {"alternative of quoted-printable text and HTML", kAlternativeQp,
         {{"--alt\r\nContent-Type: text/HTML", qp_lines}, {"--alt--", qp_html}}},
        {"a base64 text part: only behind the HTML part", kBase64Text, {{"--alt--", first_html}}},
        {"a single body that is an attachment", kSingleAttachment, {}},
        {"flat mixed: behind the text, none behind the HTML part's next part", kFlatMixed,
         {{"--outer\r\nContent-Type: text/html", plain_lines}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original = split(c.eml);
        ASSERT_TRUE(msg.goes_outside);
        const std::vector<Stretch> before = stretches();

        std::string expected = original;
        for (auto it = c.inserts.rbegin(); it != c.inserts.rend(); ++it) {
            const std::size_t at =
                it->before.empty() ? expected.size() : expected.find("\r\n" + it->before) + 2;
            ASSERT_NE(at, std::string::npos + 2) << it->before;
            expected.insert(at, it->bytes);
        }
        EXPECT_EQ(splice(),
                  c.inserts.empty() ? DisclaimerOutcome::NotWanted : DisclaimerOutcome::Added);
        EXPECT_EQ(visible(read_raw(claimed)), visible(expected));

        split_claimed();
        const std::vector<Stretch> after = stretches();
        ASSERT_EQ(after.size(), before.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].type, before[i].type) << i;
            if (after[i].bytes == before[i].bytes) continue;
            ++changed;
            // A text took the disclaimer: its decoded text as before, the lines behind it.
            EXPECT_TRUE(after[i].type == SegmentType::TextPart ||
                        after[i].type == SegmentType::PartBody)
                << i;
            EXPECT_TRUE(after[i].bytes.starts_with(before[i].bytes)) << visible(after[i].bytes);
            const std::string added = after[i].bytes.substr(before[i].bytes.size());
            for (const char* line : {"Keep this = private.", "Caf\xE9 for all.", "Third line"})
                EXPECT_NE(added.find(line), std::string::npos) << visible(added);
        }
        EXPECT_EQ(changed, c.inserts.size());
        EXPECT_EQ(std::filesystem::directory_iterator(bench.queue_dir)->path(), claimed)
            << "no copy is left beside the claimed file";
    }
}

TEST_F(Disclaimer, LocalMailAndMailboxModeGetNone) {
    const std::string local = "X-QLRcpt-To: joe@example.org\nFrom: ann@example.org\n"
                              "Subject: Lunch\n\nHello Joe,\n";
    const std::string original = split(local);
    ASSERT_FALSE(msg.goes_outside);
    for (DisclaimerMode mode : {DisclaimerMode::Splice, DisclaimerMode::Segments})
        EXPECT_EQ(add_disclaimer(bench.run, msg, mode, msg.goes_outside, ScanMode::Queue),
                  DisclaimerOutcome::NotWanted);
    EXPECT_EQ(read_raw(claimed), original);

    split(kPlain);
    EXPECT_EQ(add_disclaimer(bench.run, msg, DisclaimerMode::Splice, true, ScanMode::Mailbox),
              DisclaimerOutcome::NotWanted);
    bench.set("General", "DisclaimerEnabled", "0");
    EXPECT_EQ(splice(), DisclaimerOutcome::NotWanted);
    bench.set("General", "DisclaimerEnabled", "1");
    std::filesystem::remove(bench.program_dir + "/Disclaim.txt");
    EXPECT_EQ(splice(), DisclaimerOutcome::NotWanted);
    EXPECT_EQ(read_raw(claimed), crlf(kPlain));
}

TEST_F(Disclaimer, ASpliceThatCannotBeMadeLeavesTheMessageAsItIs) {
    const std::string original = split(kPlain);
    // The claimed file no longer reaches the offset the split recorded.
    const std::string shorter = original.substr(0, original.size() / 2);
    testing::write_raw(claimed, shorter);
    EXPECT_EQ(splice(), DisclaimerOutcome::Failed);
    EXPECT_EQ(read_raw(claimed), shorter);
    EXPECT_NE(bench.report().find("Unable to add the disclaimer to " + claimed), std::string::npos)
        << bench.report();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(bench.queue_dir))
        names.push_back(e.path().string());
    EXPECT_EQ(names, std::vector<std::string>{claimed}) << "no copy is left beside it";
}

TEST_F(Disclaimer, RebuiltMessagesGetItInTheirTextAndHtmlPartFiles) {
    struct Case {
        const char* what;
        const std::string& eml;
        std::vector<std::string> expected;  // the text and HTML part files, in message order
    } cases[] = {
        {"flat mixed: text and HTML take it, the base64 attachment not", kFlatMixed,
         {"Here is the tool.\r\nRun it twice.\r\n" + kDisclaimer,
          "<p>Here is the tool.</p>\r\n\r\n<html>\r\nKeep this = private.<br>\r\n"
          "Caf\xE9 for all.<br>\r\nThird line<br>\r\n<br>\r\n</html>\r\n"}},
        {"a base64 text part takes none", kBase64Text,
         {"Hello Joe,\nsee you at noon.\n",
          "<p>Hello Joe,</p>\r\n\r\n<html>\r\nKeep this = private.<br>\r\n"
          "Caf\xE9 for all.<br>\r\nThird line<br>\r\n<br>\r\n</html>\r\n"}},
        {"the empty text part of a single attachment takes none", kSingleAttachment, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        split(c.eml);
        const std::string attachment_before = [&] {
            for (const Segment& s : msg.segments)
                if (s.kind == SegmentKind::Base64) return read_raw(s.file);
            return std::string();
        }();
        (void)add_disclaimer(bench.run, msg, DisclaimerMode::Segments, true, ScanMode::Queue);
        std::vector<std::string> texts;
        for (const Segment& s : msg.segments) {
            if (s.kind == SegmentKind::Base64 && s.type != SegmentType::TextPart) {
                EXPECT_EQ(read_raw(s.file), attachment_before);
            } else if (s.type == SegmentType::TextPart || s.html) {
                texts.push_back(visible(read_raw(s.file)));
            }
        }
        std::vector<std::string> expected;
        for (const std::string& e : c.expected) expected.push_back(visible(e));
        EXPECT_EQ(texts, expected);
    }
}

// A text part or part body as the split made it.
struct Seen {
    SegmentType type;
    std::string media_type;
    bool html;
    bool generic;  // shown under its part file's digits and ".ATT"
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << static_cast<int>(s.type) << ' ' << s.media_type << " html " << s.html
               << " generic " << s.generic;
}

// The media type the split gives each text and part body decides the disclaimer's form: a single
// body's comes from the message header, a part's from its own header only, and a part without a
// Content-type is plain text whatever the part before it was.
TEST_F(Disclaimer, EveryTextAndPartBodyCarriesItsOwnMediaType) {
    struct Case {
        const char* what;
        std::string eml;
        std::vector<Seen> seen;
    } cases[] = {
        {"a single quoted-printable plain text", kHead +
             "Subject: a\nContent-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: quoted-printable\n\nCaf=C3=A9\n",
         {{SegmentType::TextPart, "text/plain", true, false}}},
        {"a single body without a Content-Type", kPlain,
         {{SegmentType::TextPart, "text/plain", false, false}}},
        {"a single calendar", kHead +
             "Subject: a\nContent-Type: Text/Calendar; method=REQUEST\n\nBEGIN:VCALENDAR\n",
         {{SegmentType::TextPart, "text/calendar", false, false}}},
        {"HTML, a part without a type, a calendar", kHead +
             "Subject: a\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
             "--b\nContent-Type: text/html\n\n<p>Hi</p>\n"
             "--b\n\nNo type at all.\n"
             "--b\nContent-Type: text/calendar\n\nBEGIN:VCALENDAR\n--b--\n",
         {{SegmentType::TextPart, "text/html", true, false},
          {SegmentType::PartBody, "text/plain", false, true},
          // Of the text types only HTML is taken as HTML: the calendar is a generic part.
          {SegmentType::PartBody, "text/calendar", false, true}}},
        {"an enclosed message's own fields are not the part's", kHead +
             "Subject: a\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
             "--b\nContent-Type: text/plain\n\nSee below.\n"
             "--b\nContent-Type: message/rfc822\n\nSubject: inner\n"
             "Content-Type: text/html\n\n<p>inner</p>\n--b--\n",
         {{SegmentType::TextPart, "text/plain", false, false},
          {SegmentType::PartBody, "message/rfc822", false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        split(c.eml);
        std::vector<Seen> seen;
        for (const Segment& s : msg.segments) {
            if (s.type != SegmentType::TextPart && s.type != SegmentType::PartBody) continue;
            const bool generic = s.display_name && s.display_name->ends_with(".ATT");
            seen.push_back({s.type, s.media_type, s.html, generic});
        }
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(MediaTypes, AsMailReadersTakeThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"Text/HTML; charset=utf-8", "text/html"},
        {"  text/plain", "text/plain"},
        {"multipart/Signed;protocol=\"application/pgp-signature\"", "multipart/signed"},
        {"application/pkcs7-mime ; smime-type=signed-data", "application/pkcs7-mime"},
        {"", "text/plain"},
        {"no type at all", "text/plain"},
    };
    for (const auto& [value, type] : cases) EXPECT_EQ(media_type_of(value), type) << value;
}

// A level of the message that a signature covers or that holds it encrypted is found in the
// message header and in every part header, folded or not; text that only names such a type is
// none.
TEST_F(Disclaimer, SignedOrEncryptedAtAnyLevel) {
    const std::string mixed = kHead +
        "Subject: a\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
        "--b\nContent-Type: text/plain\n\nContent-Type: multipart/signed\n";
    const struct {
        const char* what;
        std::string eml;
        std::optional<std::string> why;
    } cases[] = {
        {"the message header", kHead +
             "Subject: a\nContent-Type: Multipart/Signed; protocol=\"application/pgp-signature\";\n"
             " boundary=\"s\"\n\n--s\nContent-Type: text/plain\n\nHi\n--s--\n",
         "multipart/signed"},
        {"a folded part header", mixed +
             "--b\nContent-Type:\n application/x-pkcs7-mime; name=\"a.p7m\"\n\nMIIB\n--b--\n",
         "application/x-pkcs7-mime"},
        {"a nested multipart", mixed +
             "--b\nContent-Type: multipart/encrypted; boundary=\"e\"\n\n--e\n"
             "Content-Type: application/pgp-encrypted\n\nVersion: 1\n--e--\n--b--\n",
         "multipart/encrypted"},
        {"a signature attachment", mixed +
             "--b\nContent-Type: application/octet-stream; name=\"SMIME.P7S\"\n\nMIIB\n--b--\n",
         "smime.p7s"},
        {"a text that only names the type", mixed + "--b--\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        split(c.eml);
        EXPECT_EQ(signed_or_encrypted(msg), c.why);
    }
}

}  // namespace
}  // namespace engine
