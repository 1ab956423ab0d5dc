// The second view through the built engine, with the antivirus engine of the build (libclamav
// with the EICAR signature) and the real mail sender: what a standard MIME reader shows as an
// attachment is scanned and named even where the split reads the message otherwise. Where the
// split misses an infected or forbidden attachment, the message goes whole into the quarantine
// directory as it came, only the administrator is warned and nothing of it is delivered (it
// stays claimed without a quarantine directory); where both views agree, the outcomes are the
// split's own and no second-view file is scanned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "neighbours/mailsender/tests/mail_reader.h"
#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::base64_lines;
using testing::count_of;
using testing::eicar;
using testing::file_exists;
using testing::multipart_message;
using testing::read_raw;
using testing::visible;

constexpr const char* kHead =
    "From: Carol <carol@elsewhere.example>\r\nTo: joe@example.org\r\nSubject: Files\r\n"
    "Message-ID: <s1@elsewhere.example>\r\nMIME-Version: 1.0\r\n";

// A multipart/mixed message of the parts given, each its header lines and body; boundary "b1"
// unless the Content-Type says otherwise.
std::string with_parts(const std::vector<std::string>& parts,
                       const std::string& content_type =
                           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n") {
    std::string m = std::string(kHead) + content_type + "\r\n";
    for (const std::string& p : parts) m += "--b1\r\n" + p;
    return m + "--b1--\r\n";
}

constexpr const char* kText = "Content-Type: text/plain\r\n\r\nSee the enclosed mail.\r\n";
constexpr const char* kInnerHead =
    "From: Dave <dave@elsewhere.example>\r\nSubject: Forwarded\r\nMIME-Version: 1.0\r\n";
constexpr const char* kInnerText = "Content-Type: text/plain\r\n\r\nInner text.\r\n";

// An enclosed message as a part: its part header, then the message.
std::string enclosed(const std::string& message) {
    return "Content-Type: message/rfc822\r\n\r\n" + message + "\r\n";
}

// A multipart message to enclose, boundary "in".
std::string with_inner_parts(const std::vector<std::string>& parts) {
    std::string m = std::string(kInnerHead) +
                    "Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n";
    for (const std::string& p : parts) m += "--in\r\n" + p;
    return m + "--in--\r\n";
}

// A first part that is text to the split but an attachment to a MIME reader.
std::string text_attachment(const std::string& disposition, const std::string& body) {
    return "Content-Type: text/plain\r\nContent-Disposition: " + disposition + "\r\n\r\n" + body +
           "\r\n";
}

std::string base64_part(const std::string& header_lines, const std::string& bytes) {
    return header_lines + "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(bytes);
}

// Base64 text wrapped anew at `width` characters a line.
std::string rewrapped(const std::string& base64, std::size_t width) {
    std::string joined;
    for (char c : base64)
        if (c != '\r' && c != '\n') joined += c;
    std::string out;
    for (std::size_t at = 0; at < joined.size(); at += width) out += joined.substr(at, width) + "\r\n";
    return out;
}

// A multipart/mixed message of the parts given under the boundary given, whatever it is.
std::string with_boundary(const std::string& boundary, const std::vector<std::string>& parts) {
    std::string m = std::string(kHead) + "Content-Type: multipart/mixed; boundary=\"" + boundary +
                    "\"\r\n\r\n";
    for (const std::string& p : parts) m += "--" + boundary + "\r\n" + p;
    return m + "--" + boundary + "--\r\n";
}

// A message whose whole body is one body under the given Content-* lines.
std::string single_body(const std::string& content_lines, const std::string& body) {
    return std::string(kHead) + content_lines + "\r\n" + body;
}

class SecondViewRun : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        warning_sections({"VirusWarningToSender", "VirusWarningToRecipient", "VirusWarningToAdmin",
                          "AttachmentRemovedWarningToAdmin", "AttachmentRemovedWarningToSender",
                          "AttachmentRemovedWarningToRecipient"});
        set("General", "AttachmentsNotAllowed", "*.vbs");
    }

    // No leaf part of the delivered message, as python's email package decodes it, holds the
    // test virus.
    void expect_delivered_clean(const std::string& m) {
        ASSERT_TRUE(file_exists(m + ".MSG")) << section_of(m);
        for (const std::string& part : leaf_parts(m + ".MSG"))
            EXPECT_EQ(part.find(eicar()), std::string::npos) << visible(read_raw(m + ".MSG"));
    }
};

// The split keeps an enclosed message that is a single body whole as one part; a reader shows
// that body as an attachment, and only the second view decodes it.
TEST_F(SecondViewRun, InfectionOnlyTheSecondViewShowsTakesTheWholeMessage) {
    const struct Case {
        const char* what;
        std::string eml;
    } cases[] = {
        {"an enclosed message that is one attachment",
         with_parts({kText, enclosed(base64_part(std::string(kInnerHead) +
                                                     "Content-Type: application/octet-stream\r\n",
                                                 eicar()))})},
        {"a named one, beside a clean attachment",
         with_parts({kText,
                     enclosed(base64_part(std::string(kInnerHead) +
                                              "Content-Type: application/x-msdownload; "
                                              "name=\"eicar.com\"\r\n",
                                          eicar())),
                     base64_part("Content-Type: application/octet-stream; name=\"a.bin\"\r\n",
                                 "clean bytes")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const auto [m, bytes] = run_over(c.eml);
        expect_quarantined_whole(m, bytes);
        const std::string section = section_of(m);
        EXPECT_NE(section.find(".MV2\tinfected: EICAR-Test-File"), std::string::npos) << section;
        EXPECT_NE(section.find("The second view holds 1 attachments the split does not.\r\n"),
                  std::string::npos)
            << section;
        EXPECT_EQ(warning_subjects(), std::vector<std::string>{"VirusWarningToAdmin"}) << report();
    }
}

// Forms of mail that a reader reads one way and a split may read another (header fields,
// parameters, names, boundaries, nesting, encodings, single bodies): whichever view finds the
// attachment, the test virus never reaches the delivered message, as python's email package
// decodes it. When it cannot be removed alone, the message is quarantined whole.
TEST_F(SecondViewRun, InfectedAttachmentInAnyFormOfTheHeaderNeverReachesTheRecipient) {
    const std::string infected_part =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment\r\n\r\n" + base64_lines(eicar());
    const struct Case {
        const char* what;
        std::string eml;
    } cases[] = {
        {"boundary with blanks around '='",
         with_parts({kText, infected_part},
                    "Content-Type: multipart/mixed; boundary = \"b1\"\r\n")},
        {"boundary in RFC 2231 sections",
         with_parts({kText, infected_part},
                    "Content-Type: multipart/mixed; boundary*0=\"b\"; boundary*1=\"1\"\r\n")},
        {"filename only in RFC 2231 form",
         with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                        "Content-Disposition: attachment; "
                                        "filename*=UTF-8''%C3%A9icar.com\r\n",
                                        eicar())})},
        {"nested multipart with blanks in its boundary",
         with_parts({kText, "Content-Type: multipart/mixed; boundary = \"b2\"\r\n\r\n--b2\r\n" +
                                infected_part + "--b2--\r\n"})},
        {"repeated Content-Type and Content-Transfer-Encoding",
         with_parts({kText, "Content-Type: text/plain\r\nContent-Type: application/octet-stream; "
                            "name=\"eicar.com\"\r\nContent-Transfer-Encoding: 7bit\r\n" +
                                base64_part("", eicar())})},
        {"an attachment of an enclosed multipart message",
         with_parts({kText, enclosed(with_inner_parts(
                                {kInnerText, base64_part("Content-Type: application/octet-stream; "
                                                         "name=\"eicar.com\"\r\n",
                                                         eicar())}))})},
        {"first part, text with an attachment disposition",
         with_parts({text_attachment("attachment", eicar()),
                     base64_part("Content-Type: application/octet-stream; name=\"a.bin\"\r\n",
                                 "clean bytes")})},
        {"base64 wrapped at 75 columns",
         with_parts({kText, "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" +
                                rewrapped(base64_lines(eicar()), 75)})},
        {"base64 wrapped at 77 columns",
         with_parts({kText, "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" +
                                rewrapped(base64_lines(eicar()), 77)})},
        {"base64 wrapped at 61 columns",
         with_parts({kText, "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" +
                                rewrapped(base64_lines(eicar()), 61)})},
        {"Content-Type value on its continuation line",
         with_parts({kText, base64_part("Content-Type:\r\n application/octet-stream;\r\n"
                                        "\tname=\"eicar.com\"\r\n",
                                        eicar())})},
        {"filename in RFC 2231 continuations",
         with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                        "Content-Disposition: attachment; "
                                        "filename*0*=UTF-8''%65ic; filename*1=\"ar.com\"\r\n",
                                        eicar())})},
        {"a continuation that never ends",
         with_parts({kText, [] {
                         std::string pieces;
                         for (int i = 0; i < 3000; ++i)
                             pieces += "; filename*" + std::to_string(i) + "=\"x\"";
                         return base64_part("Content-Type: application/octet-stream\r\n"
                                            "Content-Disposition: attachment" + pieces + "\r\n",
                                            eicar());
                     }()})},
        {"RFC 2047 encoded name",
         with_parts({kText, base64_part("Content-Type: application/octet-stream; "
                                        "name=\"=?UTF-8?B?ZWljYXIuY29t?=\"\r\n",
                                        eicar())})},
        {"a name in a form no reader decodes",
         with_parts({kText, base64_part("Content-Type: application/octet-stream; "
                                        "name*=no-such-charset'x'%FF%FE\r\n",
                                        eicar())})},
        {"an empty name", with_parts({kText, base64_part("Content-Type: application/octet-stream; "
                                                          "name=\"\"\r\n",
                                                          eicar())})},
        {"a name of dots only",
         with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                        "Content-Disposition: attachment; filename=\"...\"\r\n",
                                        eicar())})},
        {"an attachment disposition without a file name, the type's name",
         with_parts({kText, base64_part("Content-Type: application/octet-stream; "
                                        "name=\"eicar.com\"\r\nContent-Disposition: attachment\r\n",
                                        eicar())})},
        {"a first part that is no text",
         with_parts({base64_part("Content-Type: application/octet-stream\r\n", eicar()), kText})},
        {"behind an inner multipart that is never closed",
         with_parts({kText,
                     "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\n" +
                         std::string(kInnerText),
                     base64_part("Content-Type: application/octet-stream; name=\"eicar.com\"\r\n",
                                 eicar())})},
        {"an empty boundary",
         with_boundary("", {kText, base64_part("Content-Type: application/octet-stream\r\n",
                                               eicar())})},
        {"a boundary with a control byte",
         with_boundary("a\x01b", {kText, base64_part("Content-Type: application/octet-stream\r\n",
                                                     eicar())})},
        {"a multipart without a boundary, encoded as a whole",
         single_body("Content-Type: multipart/mixed\r\nContent-Transfer-Encoding: base64\r\n",
                     base64_lines(eicar()))},
        {"a multipart without a boundary, raw",
         single_body("Content-Type: multipart/mixed\r\n", eicar() + "\r\n")},
        {"a multipart with an encoding in front of its type",
         with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n", eicar())},
                    "Content-Transfer-Encoding: base64\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n")},
        {"a multipart with an encoding behind its type",
         with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n", eicar())},
                    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n")},
        {"a single body named only in its type",
         single_body("Content-Type: application/x-msdownload; name=\"eicar.com\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n",
                     base64_lines(eicar()))},
        {"a single body of no text type, without a name",
         single_body("Content-Type: application/octet-stream\r\n"
                     "Content-Transfer-Encoding: base64\r\n",
                     base64_lines(eicar()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const auto [m, bytes] = run_over(c.eml);
        const std::string section = section_of(m);
        if (!file_exists(m + ".MSG")) {
            expect_quarantined_whole(m, bytes);
            EXPECT_EQ(warning_subjects(), std::vector<std::string>{"VirusWarningToAdmin"})
                << report();
        } else {
            // The split found it too: removed from the message as any infected attachment.
            expect_delivered_clean(m);
            EXPECT_NE(section.find("Moving infected file "), std::string::npos) << section;
        }
    }
}

// A name the rules forbid, in the forms mail gives names: the name rules see it decoded, so the
// attachment never reaches the recipient (removed, or the message quarantined whole).
TEST_F(SecondViewRun, ForbiddenNameInAnyFormNeverReachesTheRecipient) {
    const std::string script = "WScript.Echo 1";
    const std::string encoded = base64_lines(script);
    const struct Case {
        const char* what;
        std::string eml;
    } cases[] = {
        {"RFC 2047 encoded name",
         with_parts({kText, base64_part("Content-Type: application/octet-stream; "
                                        "name=\"=?UTF-8?B?cnVuLnZicw==?=\"\r\n",
                                        script)})},
        {"RFC 2047 quoted-printable name in two words",
         with_parts({kText, base64_part("Content-Type: application/octet-stream; "
                                        "name=\"=?ISO-8859-1?Q?ru?= =?ISO-8859-1?Q?n=2Evbs?=\"\r\n",
                                        script)})},
        {"RFC 2231 filename",
         with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                        "Content-Disposition: attachment; "
                                        "filename*=UTF-8''run%2Evbs\r\n",
                                        script)})},
        {"RFC 2231 filename continuations",
         with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                        "Content-Disposition: attachment; filename*0=\"ru\";\r\n"
                                        " filename*1=\"n.vbs\"\r\n",
                                        script)})},
        {"name on the continuation line",
         with_parts({kText, base64_part("Content-Type: application/octet-stream;\r\n"
                                        "\tname=\r\n \"run.vbs\"\r\n",
                                        script)})},
        {"an attachment disposition without a file name, the type's name",
         with_parts({kText, base64_part("Content-Type: application/octet-stream; "
                                        "name=\"run.vbs\"\r\nContent-Disposition: attachment\r\n",
                                        script)})},
        {"a single body named only in its type",
         single_body("Content-Type: application/octet-stream; name=\"run.vbs\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n",
                     encoded)},
        {"a single body with an attachment disposition, named in its type",
         single_body("Content-Disposition: attachment\r\n"
                     "Content-Type: text/plain; name=\"run.vbs\"\r\n",
                     script + "\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const auto [m, bytes] = run_over(c.eml);
        const std::string section = section_of(m);
        EXPECT_NE(section.find("Reserved Attachment <run.vbs>"), std::string::npos) << section;
        if (!file_exists(m + ".MSG")) {
            expect_quarantined_whole(m, bytes);
            continue;
        }
        const std::string delivered = read_raw(m + ".MSG");
        EXPECT_EQ(delivered.find(encoded), std::string::npos) << visible(delivered);
        for (const std::string& part : leaf_parts(m + ".MSG"))
            EXPECT_EQ(part.find(script), std::string::npos) << visible(delivered);
    }
}

TEST_F(SecondViewRun, NameForbiddenOnlyInTheSecondViewTakesTheWholeMessageAndWarnsTheAdministrator) {
    const auto [m, bytes] = run_over(with_parts(
        {kText,
         enclosed(base64_part(std::string(kInnerHead) +
                                  "Content-Type: application/octet-stream; name=\"run.vbs\"\r\n",
                              "WScript.Echo 1")),
         base64_part("Content-Type: application/octet-stream; name=\"a.bin\"\r\n", "clean")}));
    expect_quarantined_whole(m, bytes);
    const std::string section = section_of(m);
    EXPECT_NE(section.find("Reserved Attachment <run.vbs> is seen only by the second view.\r\n"),
              std::string::npos)
        << section;
    const auto mails = warnings();
    ASSERT_EQ(mails.size(), 1u) << report();
    EXPECT_EQ(mails[0].subject, "AttachmentRemovedWarningToAdmin");
    EXPECT_NE(mails[0].mail.body.find("Attachment: run.vbs\r\n"), std::string::npos)
        << mails[0].mail.body;
}

TEST_F(SecondViewRun, WithoutAQuarantineDirectoryWhatOnlyTheSecondViewShowsStaysClaimed) {
    set("General", "QuarantineDirectory", "");
    const struct Case {
        const char* what;
        std::string eml;
        const char* why;
    } cases[] = {
        {"infected",
         with_parts({kText, enclosed(base64_part(std::string(kInnerHead) +
                                                     "Content-Type: application/octet-stream\r\n",
                                                 eicar()))}),
         "it is infected beyond its attachments"},
        {"forbidden",
         with_parts({kText, enclosed(base64_part(
                                std::string(kInnerHead) + "Content-Type: application/octet-stream; "
                                                          "name=\"run.vbs\"\r\n",
                                "WScript.Echo 1"))}),
         "the second view holds what the split cannot remove"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const auto [m, bytes] = run_over(c.eml);
        expect_kept_without_quarantine(m, bytes, c.why);
        // The next run meets it again, unchanged.
        fs::remove(program + "/REPORT.LOG");
        pass();
        expect_kept_without_quarantine(m, bytes, c.why);
        fs::remove(m + ".MS_");
        fs::remove(m + ".LCK");
    }
}

// Past the depth the second view follows, it cannot vouch for the parts: the message is
// quarantined whole rather than delivered with parts nobody but the split decoded.
TEST_F(SecondViewRun, MessageNestedDeeperThanTheSecondViewFollowsIsQuarantinedWhole) {
    std::string body = base64_part("Content-Type: application/octet-stream; name=\"a.bin\"\r\n",
                                   "clean bytes");
    for (int depth = 70; depth > 0; --depth) {
        const std::string b = "n" + std::to_string(depth);
        body = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" +
               body + "--" + b + "--\r\n";
    }
    const auto [m, bytes] = run_over(with_parts({kText, body}));
    expect_quarantined_whole(m, bytes);
    EXPECT_NE(section_of(m).find("The second view does not reach every part of the message.\r\n"),
              std::string::npos)
        << section_of(m);
    EXPECT_TRUE(warning_subjects().empty()) << report();
}

// In background scan mode a message whose second view wrote files is scanned in the foreground,
// so that those files are examined and an infection in them quarantines the message whole; an
// attachment without a name of its own is one the background list must allow as well. Where
// neither holds, the run's look for an on-access scanner decides.
TEST_F(SecondViewRun, BackgroundScanModeLeavesNoFileOfEitherViewUnscanned) {
    set("General", "ScanType", "1");
    set("General", "BackGroundScanningOnlyFor", "*.bin");
    const std::string clean_bin =
        base64_part("Content-Type: application/octet-stream; name=\"a.bin\"\r\n", "clean bytes");
    const struct Case {
        const char* what;
        std::string eml;
        const char* logged;
        bool quarantined;
    } cases[] = {
        {"infected, seen only by the second view",
         with_parts({kText, enclosed(base64_part(std::string(kInnerHead) +
                                                     "Content-Type: application/octet-stream\r\n",
                                                 eicar())),
                     clean_bin}),
         "The second view's files are scanned in the foreground.\r\n", true},
        {"an attachment without a name beside one the list allows",
         with_parts({kText, clean_bin,
                     base64_part("Content-Type: application/octet-stream\r\n"
                                 "Content-Disposition: attachment\r\n",
                                 "no name")}),
         "Forcing foreground scanning.\r\n", false},
        // No on-access scanner acts here: the run scans in the foreground.
        {"only attachments the list allows", with_parts({kText, clean_bin}),
         "Background scanning has no on-access scanner: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const auto [m, bytes] = run_over(c.eml);
        const std::string section = section_of(m);
        EXPECT_NE(section.find(c.logged), std::string::npos) << section;
        if (c.quarantined) {
            expect_quarantined_whole(m, bytes);
            EXPECT_NE(section.find(".MV2\tinfected: EICAR-Test-File"), std::string::npos)
                << section;
        } else {
            EXPECT_EQ(read_raw(m + ".MSG"), bytes) << section;
        }
    }
}

// Both views see the same attachments with the same bytes: the split's outcomes, and no file
// of the second view in the scan (the antivirus engine's report names every file it examined).
TEST_F(SecondViewRun, WhereBothViewsAgreeTheOutcomesAreTheSplitsAndNoSecondViewFileIsScanned) {
    const std::string clean = multipart_message({{"minutes.doc", "Minutes\r\nof the meeting"}});
    {
        SCOPED_TRACE("clean");
        const auto [m, bytes] = run_over(clean);
        EXPECT_EQ(read_raw(m + ".MSG"), bytes) << "given back byte for byte";
        const std::string section = section_of(m);
        EXPECT_NE(section.find("Return Code from AV is 0\r\n"), std::string::npos) << section;
        EXPECT_EQ(section.find("second view"), std::string::npos) << section;
        EXPECT_EQ(section.find(".MV2"), std::string::npos) << section;
        EXPECT_TRUE(warning_subjects().empty());
    }
    {
        SCOPED_TRACE("an infected attachment among clean ones");
        start_afresh();
        const auto [m, bytes] = run_over(
            multipart_message({{"minutes.doc", "Minutes"}, {"eicar.com", eicar()}}));
        expect_delivered_clean(m);
        const std::string section = section_of(m);
        EXPECT_NE(section.find("Moving infected file eicar.com to Quarantine Directory.\r\n"),
                  std::string::npos)
            << section;
        EXPECT_EQ(section.find("second view"), std::string::npos) << section;
        EXPECT_EQ(section.find(".MV2"), std::string::npos) << section;
        EXPECT_EQ(warning_subjects(),
                  (std::vector<std::string>{"VirusWarningToAdmin", "VirusWarningToRecipient",
                                            "VirusWarningToSender"}))
            << report();
    }
    {
        SCOPED_TRACE("a forbidden attachment");
        start_afresh();
        const auto [m, bytes] =
            run_over(multipart_message({{"run.vbs", "WScript.Echo 1"}, {"a.txt", "text"}}));
        ASSERT_TRUE(file_exists(m + ".MSG")) << section_of(m);
        EXPECT_EQ(read_raw(m + ".MSG").find(base64_lines("WScript.Echo 1")), std::string::npos);
        const std::string section = section_of(m);
        EXPECT_NE(section.find("Reserved Attachment <run.vbs>. Deleting!\r\n"), std::string::npos)
            << section;
        EXPECT_EQ(section.find("second view"), std::string::npos) << section;
        EXPECT_EQ(warning_subjects(), (std::vector<std::string>{
                                          "AttachmentRemovedWarningToAdmin",
                                          "AttachmentRemovedWarningToRecipient",
                                          "AttachmentRemovedWarningToSender"}))
            << report();
    }
}

// A clean message whose views count its attachments differently: one line says so, the scan
// runs although the split found no attachment, and the message comes back as it came.
TEST_F(SecondViewRun, ViewsThatDisagreeOnTheAttachmentsAreLoggedAndScanned) {
    const auto [m, bytes] = run_over(with_parts({kText, enclosed(with_inner_parts(
        {kInnerText,
         base64_part("Content-Type: application/octet-stream; name=\"a.bin\"\r\n", "clean a"),
         base64_part("Content-Type: image/png\r\n", "not really a picture")}))}));
    EXPECT_EQ(read_raw(m + ".MSG"), bytes);
    const std::string section = section_of(m);
    EXPECT_EQ(count_of(section, "The second view shows 2 attachments, the split "), 1u) << section;
    EXPECT_NE(section.find("Scanning attachments now...\r\n"), std::string::npos) << section;
    EXPECT_NE(section.find("Return Code from AV is 0\r\n"), std::string::npos) << section;
    EXPECT_TRUE(warning_subjects().empty()) << report();
}

// Uuencoded text of `bytes` as a block named `name`, lines ended by CR LF.
std::string uuencoded(const std::string& bytes, const std::string& name,
                      const std::string& begin = "begin 644 ") {
    const auto put = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    std::string out = begin + name + "\r\n";
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
        const std::string line = bytes.substr(at, 45);
        out += put(static_cast<unsigned>(line.size()));
        for (std::size_t i = 0; i < line.size(); i += 3) {
            unsigned n = static_cast<unsigned char>(line[i]) << 16;
            if (i + 1 < line.size()) n |= static_cast<unsigned char>(line[i + 1]) << 8;
            if (i + 2 < line.size()) n |= static_cast<unsigned char>(line[i + 2]);
            for (int shift : {18, 12, 6, 0}) out += put((n >> shift) & 63);
        }
        out += "\r\n";
    }
    return out + "`\r\nend\r\n";
}

// A message of the parts given under a boundary parameter as it is written in the header
// (quoted, unquoted, with any bytes) and the delimiter text the body uses.
std::string with_written_boundary(const std::string& parameter, const std::string& delimiter,
                                  const std::vector<std::string>& parts) {
    std::string m = std::string(kHead) + "Content-Type: multipart/mixed; boundary=" + parameter +
                    "\r\n\r\n";
    for (const std::string& p : parts) m += "--" + delimiter + "\r\n" + p;
    return m + "--" + delimiter + "--\r\n";
}

// S/MIME through the openssl program: a throw-away key and certificate, and messages signed
// (opaque signed-data) or encrypted (enveloped-data) with them, as a sender's mail program
// writes them; the result with CR LF line ends.
class Smime {
public:
    explicit Smime(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key(), "-out", cert(), "-subj", "/CN=sender", "-days", "2"});
    }
    std::string signed_entity(const std::string& entity) {
        return through({"cms", "-sign", "-nodetach", "-signer", cert(), "-inkey", key(),
                        "-outform", "SMIME"},
                       entity);
    }
    std::string enveloped_entity(const std::string& entity) {
        return through({"cms", "-encrypt", "-aes256", "-outform", "SMIME"}, entity, cert());
    }

private:
    std::string key() const { return dir_ / "key.pem"; }
    std::string cert() const { return dir_ / "cert.pem"; }
    void run(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/openssl");
        std::string error;
        ASSERT_EQ(platform::run_and_wait(args, {}, &error), 0) << error;
    }
    std::string through(std::vector<std::string> args, const std::string& entity,
                        const std::string& recipient = {}) {
        const std::string in = dir_ / ("in-" + std::to_string(++made_));
        const std::string out = in + ".out";
        testing::write_raw(in, entity);
        args.insert(args.end(), {"-in", in, "-out", out});
        if (!recipient.empty()) args.push_back(recipient);
        run(args);
        std::string crlf;
        for (char c : read_raw(out)) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        return crlf;
    }
    fs::path dir_;
    int made_ = 0;
};

// The header lines of an S/MIME entity as a part of a multipart, and its body.
std::string as_part(const std::string& entity) {
    const std::size_t mime = entity.find("MIME-Version:");
    const std::size_t line_end = entity.find("\r\n", mime);
    return entity.substr(0, mime) + entity.substr(line_end + 2);
}

// A name a reader shows that the rules forbid (*.vbs): compared without case, without control
// bytes and without the blanks and dots a file system drops.
bool forbidden_name(std::string name) {
    std::string kept;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.pop_back();
    return kept.ends_with(".vbs");
}

// The corpus of message forms that readers read apart: generic parts, dispositions, boundaries
// that are no plain token, uuencoded blocks in text parts, names in every form, enclosed
// entities and signed content. Each form is built three times and all go through one pass: with
// the test virus under an allowed name, with a harmless script under a forbidden name, and
// clean under an allowed name (the control). Neither the virus (nor, where the form hides it in
// encoded text, that text) nor a forbidden name may reach a delivered message as python's email
// package reads it under its default and compat32 policies; what is not delivered is in the
// quarantine directory whole; the control comes back byte for byte.
TEST_F(SecondViewRun, EveryPartAnyViewShowsIsScannedAndNamed) {
    const std::string script = "WScript.Echo 1";
    const std::string eicar_base64 = base64_lines(eicar());
    const std::string eicar_line = eicar_base64.substr(0, eicar_base64.find("\r\n"));
    const std::string uu = uuencoded(eicar(), "x");
    const std::string uu_line = uu.substr(uu.find("\r\n") + 2, 61);
    Smime smime(root / "smime");
    using Build = std::function<std::string(const std::string& bytes, const std::string& name)>;
    const auto octets = [](const std::string& name) {
        return "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
    };
    const auto raw_part = [](const std::string& header_lines, const std::string& bytes) {
        return header_lines + "\r\n" + bytes + "\r\n";
    };
    const struct Case {
        const char* what;
        Build build;
        // What the virus form hides in encoded text that python does not decode.
        std::string hidden = {};
        // The form names its attachment in text python does not read as a name (a "begin" line):
        // the forbidden name may not stand in a delivered part's text either.
        bool name_in_text = false;
        // A forbidden name in this form removes that part alone: the message is delivered.
        bool removed_alone = false;
    } cases[] = {
        // Parts that look generic.
        {"an unnamed second text/plain part",
         [&](auto& b, auto&) { return with_parts({kText, raw_part("Content-Type: text/plain\r\n", b)}); }},
        {"a second part without Content-Type",
         [&](auto& b, auto&) { return with_parts({kText, "\r\n" + b + "\r\n"}); }},
        {"a single base64 text/plain body",
         [&](auto& b, auto&) {
             return single_body("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n",
                                base64_lines(b));
         }},
        {"a text/plain/x part",
         [&](auto& b, auto&) {
             return with_parts({kText, base64_part("Content-Type: text/plain/x\r\n", b)});
         }},
        {"a part named only in Content-Location",
         [&](auto& b, auto& n) {
             return with_parts({kText, base64_part("Content-Type: text/plain\r\n"
                                                   "Content-Location: " + n + "\r\n", b)});
         }},
        {"an infected text part", [&](auto& b, auto&) {
             return with_parts({raw_part("Content-Type: text/plain\r\n", b)});
         }},
        {"an enclosed attachment with the bytes of a generic part",
         [&](auto& b, auto&) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\n", b),
                                enclosed(base64_part(std::string(kInnerHead) +
                                                         "Content-Type: application/octet-stream\r\n",
                                                     b))});
         }},
        // Dispositions other than inline and attachment.
        {"disposition x-unknown",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\n"
                                                "Content-Disposition: x-unknown; filename=\"" + n + "\"\r\n", b)});
         }},
        {"disposition form-data",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\nContent-Disposition: "
                                                "form-data; name=\"f\"; filename=\"" + n + "\"\r\n", b)});
         }},
        {"an empty disposition type",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\n"
                                                "Content-Disposition: ; filename=\"" + n + "\"\r\n", b)});
         }},
        {"a quoted disposition type",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\nContent-Disposition: "
                                                "\"attachment\"; filename=\"" + n + "\"\r\n", b)});
         }},
        {"a commented disposition type",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\nContent-Disposition: "
                                                "(c) attachment; filename=\"" + n + "\"\r\n", b)});
         }},
        {"a repeated disposition",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\n"
                                                "Content-Disposition: inline\r\n"
                                                "Content-Disposition: attachment; filename=\"" + n + "\"\r\n", b)});
         }},
        {"a single body with disposition x-unknown",
         [&](auto& b, auto& n) {
             return single_body("Content-Type: text/plain\r\nContent-Disposition: x-unknown; "
                                "filename=\"" + n + "\"\r\n", b + "\r\n");
         }},
        // Unquoted boundaries with characters no token holds: delimiters of the token's reading,
        // then of the whole value's.
        {"boundary=b/x, delimiters of b",
         [&](auto& b, auto& n) { return with_written_boundary("b/x", "b", {kText, base64_part(octets(n), b)}); }},
        {"boundary=b:x, delimiters of b",
         [&](auto& b, auto& n) { return with_written_boundary("b:x", "b", {kText, base64_part(octets(n), b)}); }},
        {"boundary=b x, delimiters of b",
         [&](auto& b, auto& n) { return with_written_boundary("b x", "b", {kText, base64_part(octets(n), b)}); }},
        {"boundary=b(c), delimiters of b",
         [&](auto& b, auto& n) { return with_written_boundary("b(c)", "b", {kText, base64_part(octets(n), b)}); }},
        {"boundary=b\"x, delimiters of b",
         [&](auto& b, auto& n) { return with_written_boundary("b\"x", "b", {kText, base64_part(octets(n), b)}); }},
        {"boundary=b/x, delimiters of b/x",
         [&](auto& b, auto& n) { return with_written_boundary("b/x", "b/x", {kText, base64_part(octets(n), b)}); }},
        {"boundary=b x, delimiters of b x",
         [&](auto& b, auto& n) { return with_written_boundary("b x", "b x", {kText, base64_part(octets(n), b)}); }},
        {"a NUL in a quoted boundary, its delimiters",
         [&](auto& b, auto& n) {
             return with_written_boundary(std::string("\"b1\0Z\"", 6), std::string("b1\0Z", 4),
                                          {kText, base64_part(octets(n), b)});
         }},
        {"a NUL in a quoted boundary, delimiters up to it",
         [&](auto& b, auto& n) {
             return with_written_boundary(std::string("\"b1\0Z\"", 6), "b1",
                                          {kText, base64_part(octets(n), b)});
         }},
        {"a control byte in a boundary, its delimiters",
         [&](auto& b, auto& n) {
             return with_written_boundary("\"b\x01Z\"", "b\x01Z", {kText, base64_part(octets(n), b)});
         }},
        {"a quoted boundary with '=', a text line of dashes",
         [&](auto& b, auto& n) {
             return with_written_boundary("\"----=_Next\"", "----=_Next",
                                          {raw_part("Content-Type: text/plain\r\n", "Hi\r\n------\r\nAnn"),
                                           base64_part(octets(n), b)});
         }},
        {"a nested boundary=in/x, delimiters of in",
         [&](auto& b, auto& n) {
             return with_parts({kText, "Content-Type: multipart/mixed; boundary=in/x\r\n\r\n--in\r\n" +
                                           base64_part(octets(n), b) + "--in--\r\n"});
         }},
        // Uuencoded blocks inside the text parts of a multipart.
        {"a uuencoded block in a second text/plain part",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\n", "See:\r\n" + uuencoded(b, n))});
         },
         uu_line, true},
        {"a uuencoded block in the first text part",
         [&](auto& b, auto& n) {
             return with_parts({raw_part("Content-Type: text/plain\r\n", "See:\r\n" + uuencoded(b, n)),
                                base64_part(octets("a.bin"), "clean bytes")});
         },
         uu_line, true},
        {"a uuencoded block in a text/html part",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/html\r\n", "<pre>\r\n" + uuencoded(b, n) + "</pre>")});
         },
         uu_line, true},
        {"a uuencoded block in a quoted-printable text part",
         [&](auto& b, auto& n) {
             std::string qp;
             for (char c : uuencoded(b, n)) qp += c == '=' ? std::string("=3D") : std::string(1, c);
             return with_parts({kText, raw_part("Content-Type: text/plain\r\n"
                                                "Content-Transfer-Encoding: quoted-printable\r\n", qp)});
         },
         uu_line, true},
        {"a uuencoded block whose begin line has a TAB",
         [&](auto& b, auto& n) {
             return with_parts({kText, raw_part("Content-Type: text/plain\r\n", uuencoded(b, n, "begin\t644 "))});
         },
         uu_line, true},
        {"a uuencoded single body whose begin line has a TAB",
         [&](auto& b, auto& n) {
             return single_body("Content-Type: text/plain\r\n", "Hi\r\n" + uuencoded(b, n, "begin\t644 "));
         },
         uu_line, true},
        // Names in every form.
        {"a name cut at a NUL",
         [&](auto& b, auto& n) {
             return with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                                   "Content-Disposition: attachment; filename=\"a.txt" +
                                                       std::string(1, '\0') + n + "\"\r\n", b)});
         }},
        {"filename and filename* differ",
         [&](auto& b, auto& n) {
             return with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                                   "Content-Disposition: attachment; filename=\"a.txt\"; "
                                                   "filename*=UTF-8''" + n + "\r\n", b)});
         }},
        {"filename and name differ",
         [&](auto& b, auto& n) {
             return with_parts({kText, base64_part(octets(n) + "Content-Disposition: attachment; "
                                                               "filename=\"a.txt\"\r\n", b)});
         }},
        {"a repeated filename, the last",
         [&](auto& b, auto& n) {
             return with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                                   "Content-Disposition: attachment; filename=\"a.txt\"; "
                                                   "filename=\"" + n + "\"\r\n", b)});
         }},
        {"a repeated name, the first",
         [&](auto& b, auto& n) {
             return with_parts({kText, base64_part("Content-Type: application/octet-stream; name=\"" + n +
                                                   "\"; name=\"a.txt\"\r\n", b)});
         }},
        {"a name outside ASCII",
         [&](auto& b, auto& n) {
             return with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                                   "Content-Disposition: attachment; "
                                                   "filename*=UTF-8''%C3%A9t%C3%A9" + n + "\r\n", b),
                                base64_part(octets("a.bin"), "clean bytes")});
         },
         {}, true},
        {"a name with a path",
         [&](auto& b, auto& n) {
             return with_parts({kText, base64_part("Content-Type: application/octet-stream\r\n"
                                                   "Content-Disposition: attachment; "
                                                   "filename=\"C:\\x\\" + n + "\"\r\n", b),
                                base64_part(octets("a.bin"), "clean bytes")});
         },
         {}, true},
        // Enclosed content that standard tools open.
        {"message/external-body with an entity",
         [&](auto& b, auto& n) {
             return with_parts({kText, "Content-Type: message/external-body; access-type=x-mail-server; "
                                       "server=\"a@example.org\"\r\n\r\n" +
                                           base64_part(octets(n) + "Content-ID: <e1@example.org>\r\n", b)});
         }},
        {"an opaque signed-data message",
         [&](auto& b, auto& n) {
             return std::string(kHead) + smime.signed_entity("Content-Type: multipart/mixed; boundary=\"s\"\r\n\r\n--s\r\n" +
                                                             std::string(kText) + "--s\r\n" +
                                                             base64_part(octets(n), b) + "--s--\r\n");
         },
         eicar_line},
        {"an opaque signed-data part",
         [&](auto& b, auto& n) {
             return with_parts({kText, as_part(smime.signed_entity(base64_part(octets(n), b)))});
         },
         eicar_line},
    };
    struct Queued {
        const Case* c;
        const char* variant;
        std::string m;
    };
    std::vector<Queued> queued;
    for (const Case& c : cases) {
        queued.push_back({&c, "infected", queue(c.build(eicar(), "notes.dat"))});
        queued.push_back({&c, "forbidden", queue(c.build(script, "run.vbs"))});
        queued.push_back({&c, "control", queue(c.build("Nothing to see here.", "notes.dat"))});
    }
    // Encrypted content cannot be read: it goes as it came, whatever it holds.
    queued.push_back({nullptr, "enveloped", queue(std::string(kHead) + smime.enveloped_entity(
                                                      base64_part(octets("a.bin"), eicar())))});
    claim();
    std::vector<std::string> claimed;
    for (const Queued& q : queued) claimed.push_back(read_raw(q.m + ".MS_"));
    // Four views of every message go through the antivirus engine: on a loaded machine the one
    // pass over the whole queue takes many minutes.
    pass(std::chrono::seconds(30) * queued.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const Queued& q = queued[i];
        SCOPED_TRACE(std::string(q.c ? q.c->what : "enveloped-data") + ", " + q.variant);
        const std::string name = fs::path(q.m).filename().string() + ".MSG";
        EXPECT_FALSE(file_exists(q.m + ".MS_")) << section_of(q.m);
        if (std::string_view(q.variant) == "control" || !q.c) {
            EXPECT_EQ(read_raw(q.m + ".MSG"), claimed[i]) << section_of(q.m);
            continue;
        }
        if (!file_exists(q.m + ".MSG")) {
            EXPECT_EQ(read_raw(quarantine + "/" + name), claimed[i]) << section_of(q.m);
            EXPECT_FALSE(q.c->removed_alone && std::string_view(q.variant) == "forbidden")
                << "quarantined whole\n" << section_of(q.m);
            continue;
        }
        const std::string delivered = read_raw(q.m + ".MSG");
        for (const char* policy : {"default", "compat32"}) {
            for (const auto& leaf : testing::python_leaves(
                     q.m + ".MSG", root / ("leaves-" + std::to_string(i) + policy), policy)) {
                EXPECT_EQ(leaf.payload.find(eicar()), std::string::npos)
                    << policy << "\n" << visible(delivered) << section_of(q.m);
                if (!q.c->hidden.empty()) {
                    EXPECT_EQ(leaf.payload.find(q.c->hidden), std::string::npos)
                        << policy << "\n" << visible(delivered) << section_of(q.m);
                }
                EXPECT_FALSE(forbidden_name(leaf.name))
                    << policy << " shows " << visible(leaf.name) << "\n" << visible(delivered)
                    << section_of(q.m);
                if (q.c->name_in_text) {
                    EXPECT_EQ(leaf.payload.find("run.vbs"), std::string::npos)
                        << policy << "\n" << visible(delivered) << section_of(q.m);
                }
            }
        }
    }
}

}  // namespace
}  // namespace engine
