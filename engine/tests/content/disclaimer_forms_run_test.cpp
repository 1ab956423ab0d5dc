// The built engine started as a process over outgoing mail of every common form, with the
// antivirus engine of the build and outgoing zips switched on, each message read before and after
// by python3's email package (tests/disclaimer_parts.py): the disclaimer lands only in plain text
// and HTML parts, in the form of each part's own media type and in its own transfer encoding, so
// that every decoded text reads as before with the disclaimer behind it; a calendar part, a base64
// text part and every attachment decode as they came; and a signed or encrypted message leaves
// byte for byte as it came, its signed part untouched, never zipped, with one report line why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base64_lines.h"
#include "disclaimer_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Decoded;
using testing::kDisclaimer;
using testing::Leaf;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

const std::string kTo = "joe@outside.example";
const std::string kHead =
    "From: ann@example.org\r\nMessage-ID: <f1@example.org>\r\nMIME-Version: 1.0\r\n";

// Text that deflates well, enough for the zip to be worth sending.
std::string report_text() {
    std::string out;
    for (int n = 0; out.size() < 20000; ++n) out += "report line " + std::to_string(n) + "\r\n";
    return out;
}

std::string attachment_part(const std::string& boundary, const std::string& type,
                            const std::string& name, const std::string& bytes) {
    return "--" + boundary + "\r\nContent-Type: " + type + "; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
           "filename=\"" + name + "\"\r\n\r\n" + testing::base64_lines(bytes);
}

const std::string kQpPlainPart =
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Caf=C3=A9 opens at nine.=20\r\nA soft=\r\n break.\r\n";
const std::string kQpHtmlPart =
    "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "<p style=3D\"color:red\">Caf=C3=A9 opens=\r\n at nine.</p>\r\n";
const std::string kPlainPart =
    "Content-Type: text/plain; charset=us-ascii\r\n\r\nThe meeting is on Monday.\r\n";
const std::string kHtmlPart = "Content-Type: text/html\r\n\r\n<p>The meeting is on Monday.</p>\r\n";
const std::string kCalendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
                              "SUMMARY:Planning\r\nDTSTART:20270104T090000Z\r\nEND:VEVENT\r\n"
                              "END:VCALENDAR\r\n";

const std::string kAlternativeQp = "--alt\r\n" + kQpPlainPart + "--alt\r\n" + kQpHtmlPart +
                                   "--alt--\r\n";

std::string single(const std::string& subject, const std::string& fields_and_body) {
    return kHead + "Subject: " + subject + "\r\n" + fields_and_body;
}

std::string multipart(const std::string& subject, const std::string& type, const std::string& body) {
    return kHead + "Subject: " + subject + "\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

class DisclaimerForms : public testing::DisclaimerDirs {
protected:
    void SetUp() override {
        DisclaimerDirs::SetUp();
        install_antivirus();
        switch_on(kDisclaimer);
        set("ZipUnzip", "CompressOutGoingAttachments", "1");
    }

};

TEST_F(DisclaimerForms, EachTextTakesItInItsOwnFormAndSignedMailLeavesAsItCame) {
    const std::string report_file = report_text();
    struct Case {
        const char* what;
        std::string eml;
        std::vector<Leaf> leaves;  // every leaf part of the message as it leaves
        bool quoted_printable;     // the disclaimer stands quoted-printable in the message
        const char* sealed_by;     // why the message counts as signed or encrypted, or nullptr
        bool zipped = false;
    } cases[] = {
        {"plain text",
         single("Lunch", "\r\nHello Joe,\r\n\r\nsee you at noon.\r\n"),
         {Leaf::Plain}, false, nullptr},
        {"quoted-printable plain text: plain, in quoted-printable",
         single("Opening", kQpPlainPart),
         {Leaf::Plain}, true, nullptr},
        {"base64 plain text: none",
         single("Encoded", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                               testing::base64_lines("Hello Joe,\r\nsee you at noon.\r\n")),
         {Leaf::Same}, false, nullptr},
        {"HTML alone", single("Opening", kQpHtmlPart), {Leaf::FirstHtml}, true, nullptr},
        {"alternative of plain text and HTML",
         multipart("News", "multipart/alternative; boundary=\"alt\"", kAlternativeQp),
         {Leaf::Plain, Leaf::Html}, true, nullptr},
        {"calendar invitation: the calendar part as it came",
         multipart("Planning", "multipart/mixed; boundary=\"mix\"",
                   "--mix\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                   "--alt\r\n" + kPlainPart + "--alt\r\n" + kHtmlPart + "--alt--\r\n"
                   "--mix\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" +
                       kCalendar + "--mix--\r\n"),
         {Leaf::Plain, Leaf::Html, Leaf::Same}, false, nullptr},
        {"alternative and an attachment, zipped: the rebuilt texts take it",
         multipart("Report", "multipart/mixed; boundary=\"mix\"",
                   "--mix\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n" +
                       kAlternativeQp + attachment_part("mix", "text/plain", "report.txt", report_file) +
                       "--mix--\r\n"),
         {Leaf::Plain, Leaf::Html, Leaf::Zipped}, true, nullptr, true},
        {"S/MIME signed",
         multipart("Signed", "multipart/signed; protocol=\"application/pkcs7-signature\"; "
                             "micalg=sha-256; boundary=\"sig\"",
                   "This is a signed message.\r\n--sig\r\n" + kQpPlainPart +
                       attachment_part("sig", "application/pkcs7-signature", "smime.p7s",
                                       "0\x82\x05 signature bytes") +
                       "--sig--\r\n"),
         {Leaf::Same, Leaf::Same}, false, "multipart/signed"},
        {"S/MIME signed as one opaque body",
         single("Signed", "Content-Type: application/pkcs7-mime; smime-type=signed-data; "
                          "name=\"smime.p7m\"\r\nContent-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n" +
                              testing::base64_lines("0\x82\x09 signed data with its text")),
         {Leaf::Same}, false, "application/pkcs7-mime"},
        {"PGP signed with an attachment: not zipped",
         multipart("Signed", "multipart/signed; micalg=pgp-sha256; "
                             "protocol=\"application/pgp-signature\"; boundary=\"sig\"",
                   "--sig\r\nContent-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" +
                       kPlainPart + attachment_part("mix", "text/plain", "report.txt", report_file) +
                       "--mix--\r\n\r\n--sig\r\nContent-Type: application/pgp-signature; "
                       "name=\"signature.asc\"\r\n\r\n-----BEGIN PGP SIGNATURE-----\r\n\r\n"
                       "iQEzBAEBCAAdFiEE\r\n-----END PGP SIGNATURE-----\r\n--sig--\r\n"),
         {Leaf::Same, Leaf::Same, Leaf::Same}, false, "multipart/signed"},
        {"PGP encrypted: not zipped",
         multipart("Sealed", "multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
                             "boundary=\"enc\"",
                   "--enc\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n" +
                       attachment_part("enc", "application/octet-stream", "encrypted.asc",
                                       report_file) +
                       "--enc--\r\n"),
         {Leaf::Same, Leaf::Same}, false, "multipart/encrypted"},
        {"S/MIME encrypted part beside a text: the text takes none",
         multipart("Sealed", "multipart/mixed; boundary=\"mix\"",
                   "--mix\r\n" + kPlainPart +
                       attachment_part("mix", "application/x-pkcs7-mime; smime-type=enveloped-data",
                                       "smime.p7m", "0\x82\x07 enveloped data") +
                       "--mix--\r\n"),
         {Leaf::Same, Leaf::Same}, false, "application/x-pkcs7-mime"},
        {"calendar alone: none",
         single("Planning", "Content-Type: text/calendar; method=REQUEST\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + kCalendar),
         {Leaf::Same}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t reported_before = report().size();
        const std::string claimed = queue_and_claim(c.eml, kTo);
        const std::string original = read_raw(claimed);
        const std::string sent = run_engine_over(claimed);
        const std::string section = report().substr(reported_before);
        const Decoded before = decode(original, "before");
        const Decoded after = decode(sent, "after");

        EXPECT_EQ(before.leaves.size(), c.leaves.size()) << visible(original);
        EXPECT_EQ(after.leaves.size(), c.leaves.size()) << visible(sent);
        for (std::size_t i = 0; i < c.leaves.size() && i < before.leaves.size() &&
                                i < after.leaves.size();
             ++i) {
            SCOPED_TRACE("leaf " + std::to_string(i) + " " + before.leaves[i].type);
            expect_leaf(before.leaves[i], after.leaves[i], c.leaves[i]);
        }
        const bool any = std::find_if(c.leaves.begin(), c.leaves.end(), [](Leaf l) {
                             return l != Leaf::Same && l != Leaf::Zipped;
                         }) != c.leaves.end();
        EXPECT_EQ(sent.find("Keep this = private."),
                  any && !c.quoted_printable ? sent.find("Keep this") : std::string::npos)
            << visible(sent);
        EXPECT_EQ(sent.find("Keep this =3D private.") != std::string::npos,
                  any && c.quoted_printable)
            << visible(sent);
        EXPECT_EQ(section.find(" to ZIP...\r\n") != std::string::npos, c.zipped) << section;

        const std::string sealed_line =
            std::string("Mail is signed or encrypted (") + (c.sealed_by ? c.sealed_by : "");
        if (c.sealed_by) {
            EXPECT_EQ(visible(sent), visible(original)) << "leaves as it came";
            EXPECT_EQ(after.signed_parts, before.signed_parts);
            EXPECT_EQ(before.signed_parts.empty(),
                      std::string_view(c.sealed_by) != "multipart/signed");
            const std::size_t line = section.find(sealed_line + "): no disclaimer, not ZIPPING.");
            EXPECT_NE(line, std::string::npos) << section;
            EXPECT_EQ(section.find("Mail is signed or encrypted", line + 1), std::string::npos)
                << "one line: " << section;
        } else {
            EXPECT_EQ(section.find("Mail is signed or encrypted"), std::string::npos) << section;
        }
    }
}

}  // namespace
}  // namespace engine
