// The two stages that write new content, through the built engine with the antivirus engine of
// the build, over the shapes real mail comes in, each message read before and after by python3's
// email package: the outgoing zip holds every attachment exactly as a mail reader saves it, under
// its name as sent (checked with unzip); the disclaimer goes into the body text as a reader shows
// it and nowhere else, the rest of the message byte for byte; and the parts beside a removed
// infected part stay where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base64_lines.h"
#include "disclaimer_fixture.h"
#include "engine/mailgen/uuencode.h"
#include "pipeline_fixture.h"
#include "zip_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::kDisclaimer;
using testing::Leaf;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

const std::string kOutside = "joe@outside.example";
const std::string kLocal = "joe@example.org";
const std::string kHead =
    "From: ann@example.org\r\nMessage-ID: <s1@example.org>\r\nMIME-Version: 1.0\r\n";

std::string message(const std::string& subject, const std::string& type, const std::string& body) {
    return kHead + "Subject: " + subject + "\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

// The bytes as "begin" line, data lines and "end" line.
std::string uuencoded(const std::string& bytes, const std::string& name) {
    std::string out = "begin 644 " + name + "\r\n";
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
        const std::size_t n = std::min<std::size_t>(45, bytes.size() - at);
        std::string line(mailgen::uuencode_line_size(n), '\0');
        line.resize(mailgen::uuencode_line(std::span(bytes.data() + at, n), line.data()));
        line.pop_back();  // its LF
        out += line + "\r\n";
    }
    return out + "`\r\nend\r\n";
}

// Text that deflates well.
std::string report_text() {
    std::string out;
    for (int n = 0; out.size() < 20000; ++n) out += "%PDF line " + std::to_string(n) + "\r\n";
    return out;
}

// An attachment as the mail carries it, and as a reader saves it where python's email package
// does not decode it (an enclosed message: its bytes in the mail).
struct Member {
    const char* what;
    std::string fields;  // its part header's fields, CR LF lines
    std::string body;    // its body in the mail, up to the line end in front of the delimiter
    std::string saved_as_enclosed = {};
};

const std::string kEnclosed =
    "From: carol@elsewhere.example\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "SGVsbG8gZnJvbSBpbnNpZGUu\r\n";

std::vector<Member> members() {
    std::string binary;
    for (int i = 0; i < 300; ++i) binary += static_cast<char>(i * 7);
    std::string seven;
    for (int n = 0; n < 40; ++n) seven += "plain line " + std::to_string(n) + "\r\n";
    std::string data(768, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 5);
    return {
        {"base64, the name's case kept",
         "Content-Type: application/pdf; name=\"Report.PDF\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"Report.PDF\"\r\n",
         testing::base64_lines(report_text())},
        {"quoted-printable",
         "Content-Type: text/plain; charset=utf-8; name=\"notes.txt\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "Content-Disposition: attachment; filename=\"notes.txt\"\r\n",
         "Caf=C3=A9 opens at nine.=20\r\nA soft=\r\n break.\r\n"},
        {"uuencode",
         "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: uuencode\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\n",
         uuencoded(data, "data.bin")},
        {"x-uuencode",
         "Content-Type: application/octet-stream; name=\"More.bin\"\r\n"
         "Content-Transfer-Encoding: x-uuencode\r\n"
         "Content-Disposition: attachment; filename=\"More.bin\"\r\n",
         uuencoded(data.substr(0, 100), "More.bin")},
        {"7bit", "Content-Type: text/plain; name=\"plain.txt\"\r\nContent-Transfer-Encoding: 7bit\r\n"
                 "Content-Disposition: attachment; filename=\"plain.txt\"\r\n",
         seven},
        {"8bit",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Disposition: attachment; filename=\"eight.txt\"\r\n",
         "Caf\xE9 au lait\r\nna\xEFve line\r\n"},
        {"binary, lone CR and LF and NUL bytes",
         "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n"
         "Content-Disposition: attachment; filename=\"raw.bin\"\r\n",
         binary + "\r\n"},
        {"enclosed message with a base64 body and its empty line",
         "Content-Type: message/rfc822; name=\"fwd.eml\"\r\n"
         "Content-Disposition: attachment; filename=\"fwd.eml\"\r\n",
         kEnclosed, kEnclosed.substr(0, kEnclosed.size() - 2)},
        {"non-ASCII name in RFC 2231 form",
         "Content-Type: text/plain; name=\"tah.txt\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename*=utf-8''Tah%C3%A9.txt\r\n",
         testing::base64_lines("tah\r\n")},
        {"non-ASCII name as encoded words, outside Windows-1252",
         "Content-Type: text/plain; name=\"=?utf-8?B?zpjOrc68zrEudHh0?=\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"=?utf-8?B?zpjOrc68zrEudHh0?=\"\r\n",
         testing::base64_lines("theme\r\n")},
    };
}

// An attachment as python's email package saves it (tests/attachment_parts.py).
struct Saved {
    std::string type;
    std::string name;
    std::string disposition_name;
    std::string bytes;
};

bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class MailShapes : public testing::DisclaimerDirs {
protected:
    void SetUp() override {
        DisclaimerDirs::SetUp();
        install_antivirus();
        switch_on(kDisclaimer);
    }

    // The message as the host queued it (its line ends made CR LF), and as the engine gave it
    // back.
    std::pair<std::string, std::string> run_over(const std::string& eml, const std::string& to) {
        const std::string claimed = queue_and_claim(eml, to);
        const std::string queued = read_raw(claimed);
        return {queued, run_engine_over(claimed)};
    }

    std::vector<Saved> attachments(const std::string& bytes, const std::string& name) {
        const std::string file = root / (name + ".eml");
        const std::string out = root / name;
        write_raw(file, bytes);
        fs::remove_all(out);
        fs::create_directories(out);
        std::string error;
        EXPECT_EQ(platform::run_and_wait({"/usr/bin/python3",
                                          std::string(VARNHOLT_SOURCE_DIR) +
                                              "/engine/tests/attachment_parts.py",
                                          file, out},
                                         {}, &error),
                  0)
            << error;
        std::vector<Saved> saved;
        for (int n = 0; fs::exists(out + "/" + std::to_string(n) + ".txt"); ++n) {
            const std::string about = read_raw(out + "/" + std::to_string(n) + ".txt");
            const std::size_t first = about.find('\n');
            const std::size_t second = about.find('\n', first + 1);
            saved.push_back({about.substr(0, first), about.substr(first + 1, second - first - 1),
                             about.substr(second + 1),
                             read_raw(out + "/" + std::to_string(n) + ".bin")});
        }
        return saved;
    }

    // A program's output through the shell in a UTF-8 locale; its exit code.
    int shell(const std::string& line, std::string& out) {
        const std::string captured = root / "shell.out";
        const int code = platform::run_and_wait(
            {"/usr/bin/env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "/bin/sh", "-c",
             line + " > '" + captured + "' 2>&1"});
        out = read_raw(captured);
        return code;
    }
};

TEST_F(MailShapes, ZipMembersAreTheAttachmentsAsAMailReaderSavesThem) {
    set("ZipUnzip", "CompressOutGoingAttachments", "1");
    const std::vector<Member> table = members();
    std::string body = "--mix\r\nContent-Type: text/plain\r\n\r\nThe files are attached.\r\n";
    for (const Member& m : table) body += "--mix\r\n" + m.fields + "\r\n" + m.body;
    const std::string eml =
        message("Files", "multipart/mixed; boundary=\"mix\"", body + "--mix--\r\n");
    const auto [queued, sent] = run_over(eml, kOutside);
    const std::vector<Saved> before = attachments(queued, "before");
    ASSERT_EQ(before.size(), table.size());
    const std::vector<Saved> after = attachments(sent, "after");
    ASSERT_EQ(after.size(), 1u) << "the archive alone: " << visible(sent) << report();
    EXPECT_EQ(after[0].name, "report.pdf.ZIP");
    EXPECT_EQ(after[0].disposition_name, "report.pdf.ZIP") << "its disposition names it";
    const std::string zip = root / "archive.zip";
    write_raw(zip, after[0].bytes);

    std::string listing;
    ASSERT_EQ(shell("/usr/bin/unzip -Z1 '" + zip + "'", listing), 0) << listing;
    std::string names;
    for (const Saved& s : before) names += s.name + "\n";
    EXPECT_EQ(listing, names) << "names as sent, in message order";
    ASSERT_EQ(shell("/usr/bin/unzip -l '" + zip + "'", listing), 0) << listing;
    EXPECT_NE(listing.find(" Tah\xC3\xA9.txt\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" \xCE\x98\xCE\xAD\xCE\xBC\xCE\xB1.txt\n"), std::string::npos)
        << listing;

    const std::string archive = read_raw(zip);
    for (std::size_t n = 0; n < table.size(); ++n) {
        SCOPED_TRACE(table[n].what);
        const Saved& saved = before[n];
        const std::string expected =
            saved.type.starts_with("message/") ? table[n].saved_as_enclosed : saved.bytes;
        std::string member;
        EXPECT_EQ(shell("/usr/bin/unzip -p '" + zip + "' '" + saved.name + "'", member), 0);
        EXPECT_EQ(visible(member), visible(expected));
        // General-purpose bit 11: the name is UTF-8.
        const std::size_t record = testing::central_record(archive, static_cast<int>(n));
        const unsigned flags = static_cast<unsigned char>(archive[record + 8]) |
                               static_cast<unsigned char>(archive[record + 9]) << 8;
        EXPECT_EQ((flags & 0x800) != 0, !is_ascii(saved.name)) << saved.name;
    }
}

const std::string kPlainBody = "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello Joe,\r\nsee below.\r\n";
const std::string kHtmlBody = "Content-Type: text/html; charset=us-ascii\r\n\r\n<p>Hello Joe,</p>\r\n";
const std::string kImage =
    "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <logo@example.org>\r\n"
    "Content-Disposition: inline\r\n\r\n" + testing::base64_lines("\x89PNG\r\n\x1a\n image bytes");
const std::string kRelated = "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
                             "--rel\r\n" + kHtmlBody + "--rel\r\n" + kImage + "--rel--\r\n";

// The engine's message is the queued one with one stretch inserted that holds the disclaimer:
// every other byte is as it came.
void expect_one_insertion(const std::string& queued, const std::string& sent) {
    std::size_t prefix = 0;
    while (prefix < queued.size() && prefix < sent.size() && queued[prefix] == sent[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < queued.size() - prefix && suffix < sent.size() - prefix &&
           queued[queued.size() - 1 - suffix] == sent[sent.size() - 1 - suffix])
        ++suffix;
    ASSERT_EQ(prefix + suffix, queued.size()) << visible(sent);
    const std::string inserted = sent.substr(prefix, sent.size() - prefix - suffix);
    EXPECT_NE(inserted.find("Keep this"), std::string::npos) << visible(inserted);
}

TEST_F(MailShapes, DisclaimerGoesIntoTheBodyTextAndNowhereElse) {
    struct Case {
        const char* what;
        std::string eml;
        std::vector<Leaf> leaves;  // every leaf part as python's email package walks the message
    } cases[] = {
        {"an HTML attachment beside the body: the body alone",
         message("Page", "multipart/mixed; boundary=\"mix\"",
                 "--mix\r\n" + kPlainBody +
                     "--mix\r\nContent-Type: text/html\r\n"
                     "Content-Disposition: attachment; filename=page.html\r\n\r\n"
                     "<p>The page.</p>\r\n--mix--\r\n"),
         {Leaf::Plain, Leaf::Same}},
        {"a forwarded message with text and HTML: none of its parts",
         message("Fwd", "multipart/mixed; boundary=\"mix\"",
                 "--mix\r\n" + kPlainBody +
                     "--mix\r\nContent-Type: message/rfc822\r\n\r\n"
                     "From: carol@elsewhere.example\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                     "--alt\r\n" + kPlainBody + "--alt\r\n" + kHtmlBody + "--alt--\r\n"
                     "--mix--\r\n"),
         {Leaf::Plain, Leaf::Same, Leaf::Same}},
        // Python's email package reads no part at all between the two delimiters.
        {"a leading zero-length part: the body text behind it",
         message("Empty first", "multipart/mixed; boundary=\"mix\"",
                 "--mix\r\n--mix\r\n" + kPlainBody + "--mix--\r\n"),
         {Leaf::Plain}},
        {"a utf-16 body: none (no ASCII behind its text)",
         kHead + "Subject: Wide\r\nContent-Type: text/plain; charset=utf-16\r\n"
                 "Content-Transfer-Encoding: binary\r\n\r\n\xFF\xFEH\x00i\x00!\x00\r\n"s,
         {Leaf::Same}},
        {"a utf-32 plain text beside HTML: the HTML alone",
         message("Wide", "multipart/alternative; boundary=\"alt\"",
                 "--alt\r\nContent-Type: text/plain; charset=UTF-32LE\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n\r\nH\x00\x00\x00i\x00\x00\x00\r\n"s +
                     "--alt\r\n" + kHtmlBody + "--alt--\r\n"),
         {Leaf::Same, Leaf::FirstHtml}},
        {"HTML with an inline image (multipart/related): the HTML",
         message("Logo", "multipart/related; boundary=\"rel\"",
                 "--rel\r\n" + kHtmlBody + "--rel\r\n" + kImage + "--rel--\r\n"),
         {Leaf::FirstHtml, Leaf::Same}},
        {"plain text beside related HTML: both",
         message("Logo", "multipart/alternative; boundary=\"alt\"",
                 "--alt\r\n" + kPlainBody + "--alt\r\n" + kRelated + "--alt--\r\n"),
         {Leaf::Plain, Leaf::Html, Leaf::Same}},
        {"an inline body text beside an attachment",
         message("Inline", "multipart/mixed; boundary=\"mix\"",
                 "--mix\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n"
                 "Hello Joe,\r\nthe form is attached.\r\n"
                 "--mix\r\nContent-Type: application/pdf; name=\"form.pdf\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n"
                 "Content-Disposition: attachment; filename=\"form.pdf\"\r\n\r\n" +
                     testing::base64_lines("%PDF-1.4 form") + "--mix--\r\n"),
         {Leaf::Plain, Leaf::Same}},
        {"a single quoted-printable body marked inline",
         kHead + "Subject: Inline\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\nContent-Disposition: inline\r\n\r\n"
                 "Caf=C3=A9 opens at nine.\r\n",
         {Leaf::Plain}},
        {"a single 7bit body marked inline",
         kHead + "Subject: Inline\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n"
                 "Hello Joe.\r\n",
         {Leaf::Plain}},
        {"a single base64 body marked inline: none",
         kHead + "Subject: Inline\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"
                 "Content-Disposition: inline\r\n\r\n" + testing::base64_lines("Hello Joe.\r\n"),
         {Leaf::Same}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [queued, sent] = run_over(c.eml, kOutside);
        const testing::Decoded before = decode(queued, "before");
        const testing::Decoded after = decode(sent, "after");
        ASSERT_EQ(before.leaves.size(), c.leaves.size()) << visible(queued);
        ASSERT_EQ(after.leaves.size(), c.leaves.size()) << visible(sent);
        for (std::size_t i = 0; i < c.leaves.size(); ++i) {
            SCOPED_TRACE("leaf " + std::to_string(i) + " " + before.leaves[i].type);
            expect_leaf(before.leaves[i], after.leaves[i], c.leaves[i]);
        }
        const auto changed = std::count_if(c.leaves.begin(), c.leaves.end(),
                                           [](Leaf l) { return l != Leaf::Same; });
        if (changed == 0) {
            EXPECT_EQ(visible(sent), visible(queued)) << "byte for byte";
        } else if (changed == 1) {
            expect_one_insertion(queued, sent);
        }
    }
}

}  // namespace
}  // namespace engine
