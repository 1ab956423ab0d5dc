// The rebuild through the built engine with the antivirus engine of the build: from each of a
// table of real-looking messages one infected attachment (the EICAR test file) is removed, and
// the rebuilt message must be the message as it came without that attachment's stretch (with the
// multipart note where it had no preamble, and the notice of a signed message outside its signed
// part). It is compared byte for byte, and python3's email package
// (engine/tests/rebuild_compare.py, run as a process) holds every part against the expected
// message: header fields, media types, decoded payloads, nested preambles and epilogues. A signed
// part, signed in the test with openssl and a key made for it, must still verify.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline_fixture.h"
#include "platform/files.h"
#include "platform/process.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::base64_lines;
using testing::eicar;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

constexpr std::string_view kCrLf = "\r\n";

constexpr std::string_view kNote = "This is a multi-part message in MIME format.\r\n";
constexpr std::string_view kNotePreamble = "This is a multi-part message in MIME format.\r\n\r\n";

// Bytes the engine adds, in front of the first occurrence of `before` in the message without
// its infected stretch.
struct Insert {
    std::string before;
    std::string bytes;
};

// A message and the stretch of it the engine must leave out: the infected attachment from its
// delimiter line up to the delimiter line behind it (or its uuencoded block).
struct Case {
    const char* what;
    std::string message;
    std::string infected;
    std::vector<Insert> inserts = {};
    bool gets_note = false;        // it has no preamble: the multipart note becomes one
    std::string signed_part = {};  // a signed part that must still verify
};

// The signature notice, with the line ends the engine writes.
const std::string kNotice =
    "\r\n******\r\n"
    "This E-Mail possibly is a digitally signed message with Security\r\n"
    "Certificate.  As this email was modified at the Gateway by Varnholt,\r\n"
    "your browser might give \"Invalid Signature\" warning.  Please ignore\r\n"
    "this warning.\r\n******\r\n\r\n\r\n";

std::string header(std::string_view content_type, std::string_view subject) {
    return "From: Carol <carol@elsewhere.example>\r\nTo: joe@example.org\r\n"
           "Subject: " + std::string(subject) + "\r\nDate: Tue, 15 Dec 2026 09:12:00 +0100\r\n"
           "Message-ID: <" + std::string(subject.substr(0, 8)) + "@elsewhere.example>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: " + std::string(content_type) + "\r\n\r\n";
}

std::string infected_part(std::string_view boundary) {
    return "--" + std::string(boundary) +
           "\r\nContent-Type: application/x-msdownload; name=\"eicar.com\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"eicar.com\"\r\n\r\n" +
           base64_lines(eicar());
}

// A multipart/mixed message of the given parts (each from its delimiter line on) with the
// infected attachment behind part `infected_at` (in front of every part for npos).
Case mixed(const char* what, const std::vector<std::string>& parts, std::size_t infected_at,
           std::string_view epilogue = "", std::string_view preamble = kNotePreamble) {
    std::string m = header("multipart/mixed; boundary=\"b1\"", what) + std::string(preamble);
    if (infected_at == std::string::npos) m += infected_part("b1");
    const std::string infected = infected_part("b1");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        m += parts[i];
        if (i == infected_at) m += infected;
    }
    return {what, m + "--b1--\r\n" + std::string(epilogue), infected};
}

std::string text_part(std::string_view text) {
    return "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n"
           "Content-Transfer-Encoding: 7bit\r\n\r\n" + std::string(text) + "\r\n";
}

// A forwarded message whose own body is encoded.
std::string forwarded(std::string_view encoding, std::string_view body) {
    return "--b1\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n"
           "From: Dave <dave@faraway.example>\r\nTo: carol@elsewhere.example\r\n"
           "Subject: Figures\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: " + std::string(encoding) + "\r\n\r\n" +
           std::string(body) + "\r\n";
}

std::string digest() {
    std::string d = "--b1\r\nContent-Type: multipart/digest; boundary=\"dg\"\r\n\r\n"
                    "Digest of the list, two messages.\r\n\r\n";
    for (int n = 1; n <= 2; ++n)
        d += "--dg\r\n\r\nFrom: member" + std::to_string(n) + "@list.example\r\n"
             "Subject: Topic " + std::to_string(n) + "\r\nContent-Type: text/plain\r\n\r\n"
             "Message " + std::to_string(n) + " of the digest, with a few lines of text.\r\n"
             "Content-Type: text/html looks like a field but is text.\r\n"
             "Regards,\r\nmember " + std::to_string(n) + "\r\n";
    return d + "--dg--\r\n\r\nEnd of digest.\r\n";
}

// Parts nested `levels` deep, each level a multipart/mixed with a text part in front.
std::string nested(int levels) {
    std::string open, close;
    for (int level = 0; level < levels; ++level) {
        const std::string b = "L" + std::to_string(level);
        open += std::string(level == 0 ? "--b1" : "--L" + std::to_string(level - 1)) +
                "\r\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n"
                "--" + b + "\r\nContent-Type: text/plain\r\n\r\nlevel " + std::to_string(level) +
                "\r\n";
        close = "--" + b + "--\r\n" + close;
    }
    return open + close;
}

std::string related_html() {
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(300, '\x7f');
    return "--b1\r\nContent-Type: multipart/related; boundary=\"rel\"; type=\"text/html\"\r\n\r\n"
           "--rel\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
           "<html><body><p>Caf=C3=A9 plan:</p><img src=3D\"cid:plan@x\"><img src=3D\"cid:logo=\r\n"
           "@x\"></body></html>\r\n"
           "--rel\r\nContent-Type: image/png; name=\"plan.png\"\r\nContent-ID: <plan@x>\r\n"
           "Content-Disposition: inline; filename=\"plan.png\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(png) +
           "--rel\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(png.substr(0, 100)) +
           "--rel--\r\n";
}

// A uuencoded block: the "begin" line, lines of 45 bytes, the zero-count line and "end".
std::string uuencoded(std::string_view name, std::string_view bytes) {
    const auto character = [](unsigned v) { return static_cast<char>(v ? ' ' + v : '`'); };
    std::string block = "begin 644 " + std::string(name) + "\r\n";
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
        const std::string_view chunk = bytes.substr(at, 45);
        block += character(static_cast<unsigned>(chunk.size()));
        for (std::size_t i = 0; i < chunk.size(); i += 3) {
            unsigned n = static_cast<unsigned char>(chunk[i]) << 16;
            if (i + 1 < chunk.size()) n |= static_cast<unsigned char>(chunk[i + 1]) << 8;
            if (i + 2 < chunk.size()) n |= static_cast<unsigned char>(chunk[i + 2]);
            for (int shift : {18, 12, 6, 0}) block += character((n >> shift) & 63);
        }
        block += kCrLf;
    }
    return block + "`\r\nend\r\n";
}

// A part whose body is empty, as mail clients write it: its header and empty line, and then at
// once the next delimiter, or one empty line more.
std::string empty_part(std::string_view fields, bool empty_line) {
    return "--b1\r\n" + std::string(fields) + "\r\n" + (empty_line ? "\r\n" : "");
}

// A part whose header never ends (no empty line before the next delimiter), and one with no
// line at all (a delimiter straight behind a delimiter).
std::string header_only_part(std::string_view fields) { return "--b1\r\n" + std::string(fields); }
const std::string kZeroLengthPart = "--b1\r\n";

const std::string kEmptyPlain = "Content-Type: text/plain; charset=utf-8\r\n"
                                "Content-Transfer-Encoding: 7bit\r\n";
const std::string kEmptyHtml = "Content-Type: text/html; charset=utf-8\r\n";
const std::string kEmptyPdf = "Content-Type: application/pdf; name=\"empty.pdf\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n"
                              "Content-Disposition: attachment; filename=\"empty.pdf\"\r\n";

std::string pdf_part() {
    return "--b1\r\nContent-Type: application/pdf; name=\"agenda.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"agenda.pdf\"\r\n\r\n" +
           base64_lines("%PDF-1.4 agenda of the day");
}

// Empty parts, text parts that end with an empty line, and the preamble: whatever the removed
// part's place, every other part keeps its stretch.
std::vector<Case> empty_parts_and_preambles() {
    // Without a preamble of its own the message takes the note for one.
    const auto noted = [](Case c) {
        c.gets_note = true;
        return c;
    };
    return {
        mixed("an empty part in front of the removed one",
              {text_part("Notes."), empty_part(kEmptyPlain, true), text_part("After it.")}, 1),
        mixed("an empty part behind the removed one, at the end",
              {text_part("See the file."), empty_part(kEmptyPlain, true)}, 0),
        mixed("empty parts away from the removed one",
              {text_part("Agenda."), empty_part(kEmptyPlain, false), pdf_part(),
               text_part("Minutes."), empty_part(kEmptyPlain, true)},
              2),
        mixed("an empty first part, the removed one behind it",
              {empty_part(kEmptyPlain, true), text_part("Second part.")}, 0),
        mixed("an empty first part without an empty line, the removed one later",
              {empty_part(kEmptyPlain, false), text_part("Second part."), pdf_part()}, 2),
        mixed("the removed part first, empty parts behind it",
              {empty_part(kEmptyPlain, true), text_part("Text."), empty_part(kEmptyPlain, false)},
              std::string::npos),
        mixed("a part with a header and no body directly behind the removed one",
              {text_part("Text."), header_only_part(kEmptyPlain), text_part("After it.")}, 0),
        mixed("a zero-length part directly behind the removed one",
              {text_part("Text."), kZeroLengthPart, text_part("After it.")}, 0),
        mixed("both directly behind the removed one",
              {text_part("Text."), header_only_part(kEmptyPlain), kZeroLengthPart,
               text_part("After it.")},
              0),
        mixed("an empty text/html part", {text_part("Plain."), empty_part(kEmptyHtml, true)}, 0),
        mixed("an empty named application/pdf part behind the removed one",
              {text_part("The scan."), empty_part(kEmptyPdf, true)}, 0),
        mixed("an empty named application/pdf part in front of the removed one",
              {text_part("The scan."), empty_part(kEmptyPdf, false)}, 1),
        mixed("text parts that end with an empty line",
              {text_part("Hello,\r\n\r\nsee the file.\r\n"),
               text_part("A second text, an empty line at its end.\r\n")},
              0),
        mixed("a preamble of its own", {text_part("Bonjour.")}, 0, "",
              "Ce message est au format MIME.\r\n\r\n"),
        mixed("a preamble that already is the note", {text_part("Hello.")}, 0, "",
              std::string(kNote)),
        noted(mixed("no preamble", {text_part("Hello.")}, 0, "", "")),
        noted(mixed("an empty line for a preamble", {text_part("Hello.")}, 0, "", "\r\n")),
    };
}

// A signed part (a MIME entity openssl signed) beside the infected attachment: the notice goes
// as a part of its own ahead of it, or in front of a text part outside it.
std::vector<Case> signed_parts(const std::string& signed_entity) {
    const std::string signed_part = "--b1\r\n" + signed_entity;
    Case ahead = mixed("a signed part beside the removed one", {signed_part}, 0);
    ahead.inserts = {{signed_part,
                      "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + kNotice}};
    ahead.signed_part = signed_entity;
    Case outside = mixed("a signed part and a text part outside it",
                         {text_part("The signed figures follow."), signed_part}, 1);
    outside.inserts = {{"The signed figures follow.", kNotice}};
    outside.signed_part = signed_entity;
    return {ahead, outside};
}

std::vector<Case> cases() {
    const std::string long_blanks(150, ' ');
    std::vector<Case> all = {
        mixed("forwarded mail with a base64 body",
              {text_part("See the forwarded mail."),
               forwarded("base64", "RmlndXJlczogMTAsIDIwLCAzMC4NCkJlc3QsIERhdmU=")},
              1),
        mixed("forwarded mail with a quoted-printable body",
              {text_part("See below."),
               forwarded("quoted-printable", "=3D41 stays as written, caf=C3=A9=\r\n and more")},
              0),
        mixed("a digest", {text_part("Today's digest."), digest()}, 1),
        mixed("parts with Content-ID and other header fields",
              {"--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Language: de\r\n"
               "Content-Description: Notes of the day\r\nX-Custom: kept\r\n\r\nNotizen\r\n",
               "--b1\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
               "Content-ID: <a.pdf@x>\r\nContent-Description: The agenda\r\n"
               "Content-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n" +
                   base64_lines("%PDF-1.4 agenda")},
              0),
        mixed("empty parts",
              {text_part(""), "--b1\r\nContent-Type: text/plain\r\n\r\n",
               "--b1\r\nContent-Type: application/octet-stream; name=\"empty.bin\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n",
               text_part("After the empty ones.")},
              1),
        mixed("a short base64 group and stray characters",
              {text_part("Odd base64 below."),
               "--b1\r\nContent-Type: application/octet-stream; name=\"odd.bin\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nQUJD!REVG\r\nXXX\r\n"},
              1),
        mixed("quoted-printable text with a lone CR, long blank runs and soft breaks",
              {"--b1\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
               "one=0Dtwo" + long_blanks + "three=\r\n four =\r\nfive=20\r\n" + long_blanks +
                   "=\r\n\r\nend\r\n"},
              0),
        mixed("60-deep nesting", {text_part("Deep."), nested(60)}, 1),
        mixed("8-bit text", {"--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                             "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xFC\xDF" "e aus K\xF6ln,\r\n"
                             "\xE9t\xE9 \x80 \xFF\r\n"},
              0, "An epilogue.\r\n"),
        mixed("HTML with inline images", {text_part("Plan attached."), related_html()}, 1),
    };
    // A single body: text around a uuencoded file that is kept and the infected one.
    const std::string block = uuencoded("eicar.com", eicar());
    all.push_back({"uuencode with text around it",
                   header("text/plain", "uuencoded files") +
                       "Two files follow.\r\n" + uuencoded("notes.txt", "Notes of the day") +
                       "Between them.\r\n" + block +
                       "After them, no line end at the end.",
                   block});
    return all;
}

class RebuildRun : public testing::PipelineRuns {
protected:
    // openssl with the test's arguments, in the test's directory; its exit code.
    int openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/openssl");
        platform::StartOptions in_root;
        in_root.working_directory = root.path();
        return platform::run_and_wait(args, in_root);
    }

    // A text part signed with a key and certificate made for the test, as a MIME entity with
    // CR LF line ends; it verifies as it is.
    std::string signed_entity() {
        write_raw(root / "content.txt", "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                                        "The figures of the quarter.\r\nCarol\r\n");
        EXPECT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                           "-out", "cert.pem", "-days", "2", "-subj",
                           "/CN=carol@elsewhere.example"}),
                  0);
        EXPECT_EQ(openssl({"smime", "-sign", "-in", "content.txt", "-signer", "cert.pem",
                           "-inkey", "key.pem", "-out", "signed.eml"}),
                  0);
        std::string entity;
        for (char c : read_raw(root / "signed.eml")) {
            if (c == '\n' && (entity.empty() || entity.back() != '\r')) entity += '\r';
            entity += c;
        }
        EXPECT_TRUE(verifies(entity)) << "as signed";
        return entity;
    }

    // openssl verifies the signed entity's signature against the test's certificate.
    bool verifies(const std::string& entity) {
        const std::string file = root / ("verify-" + std::to_string(++verified_) + ".eml");
        write_raw(file, entity);
        return openssl({"smime", "-verify", "-in", file, "-CAfile", "cert.pem", "-out",
                        "/dev/null"}) == 0;
    }

    // The problems rebuild_compare.py found; empty when the two messages hold the same parts.
    std::string compare(const std::string& expected, const std::string& rebuilt) {
        const std::string script =
            std::string(VARNHOLT_SOURCE_DIR) + "/engine/tests/rebuild_compare.py";
        const std::string report_file = root / ("compare-" + std::to_string(++compared_));
        std::string error;
        const int code = platform::run_and_wait(
            {"/usr/bin/python3", script, expected, rebuilt, report_file}, {}, &error);
        const std::string report = read_raw(report_file);
        if (code != 0 && report.empty()) return "rebuild_compare.py ended with " + std::to_string(code) + error;
        return report;
    }

private:
    int compared_ = 0;
    int verified_ = 0;
};

TEST_F(RebuildRun, RemovingOneAttachmentKeepsEveryOtherPartAsItCame) {
    std::vector<Case> table = cases();
    for (Case& c : empty_parts_and_preambles()) table.push_back(std::move(c));
    for (Case& c : signed_parts(signed_entity())) table.push_back(std::move(c));
    std::vector<std::string> queued;
    for (const Case& c : table) queued.push_back(queue(c.message));
    claim();
    std::vector<std::string> claimed;
    for (const std::string& m : queued) claimed.push_back(read_raw(m + ".MS_"));
    pass();

    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        SCOPED_TRACE(c.what);
        const std::string rebuilt_path = queued[i] + ".MSG";
        const std::string rebuilt = read_raw(rebuilt_path);
        std::string expected = claimed[i];
        const std::size_t at = expected.find(c.infected);
        ASSERT_NE(at, std::string::npos);
        expected.erase(at, c.infected.size());
        for (const Insert& insert : c.inserts) {
            const std::size_t before = expected.find(insert.before);
            ASSERT_NE(before, std::string::npos) << insert.before;
            expected.insert(before, insert.bytes);
        }
        if (c.gets_note) expected.insert(expected.find("\r\n\r\n") + 4, kNote);
        EXPECT_EQ(rebuilt.find(eicar()), std::string::npos) << "the infected file is gone";
        EXPECT_EQ(rebuilt.find("eicar.com"), std::string::npos) << "with its part header";
        // The message as it came without the removed stretch, byte for byte.
        EXPECT_EQ(visible(rebuilt), visible(expected));
        if (!c.signed_part.empty()) {
            EXPECT_NE(rebuilt.find(c.signed_part), std::string::npos) << "the signed part as it came";
            EXPECT_TRUE(verifies(c.signed_part));
        }
        const std::string expected_path = root / ("expected-" + std::to_string(i));
        write_raw(expected_path, expected);
        EXPECT_EQ(compare(expected_path, rebuilt_path), "") << visible(rebuilt);
    }
}

}  // namespace
}  // namespace engine
