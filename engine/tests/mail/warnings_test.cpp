// send_warning and the pipeline's warning stages in-process, over segments laid out as the
// pipeline leaves them, with the real mail sender Garnofel.exe started for every mail; the tests
// read what it delivered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/attachments/reserved_attachments.h"
#include "engine/mail/send_warning.h"
#include "engine/mail/warnings.h"
#include "warning_fixture.h"

namespace engine {
namespace {

using testing::Delivered;
using testing::visible;
using testing::write_raw;

// A column of the default virus-list format: the text, blanks to 23 characters.
std::string col(const std::string& text) {
    // Pads the text with blanks to 23 characters and never cuts it: "virus.exe" (9 characters)
    // gets 14 blanks, and text of 23 or more characters comes back unchanged.
    return text + std::string(text.size() < 23 ? 23 - text.size() : 0, ' ');
}

// Builds the expected HTML form of a line by turning each blank into "&nbsp;", so "a b" becomes
// "a&nbsp;b"; the other characters are copied one by one.
std::string nbsp(std::string text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("&nbsp;") : std::string(1, c);
    return out;
}

// The text of a mail: a single part's body, or the first part's body of a multipart one.
std::string text_of(const Delivered& d) {
    // A multipart mail with no parts yields a marker text, so the comparison fails with a readable
    // value instead of indexing an empty vector.
    if (d.content_type().starts_with("multipart/")) {
        auto parts = d.parts();
        return parts.empty() ? std::string("<no parts>") : testing_mail::parse(parts[0]).body;
    }
    return d.mail.body;
}

// The message held in the claimed queue file; tests compare it with the enclosed message/rfc822
// part to check that it went out unchanged.
const std::string kEnclosed =
    "From: someone@outside.example\r\nSubject: hi\r\n\r\nbody line\r\n";

// Adds two helpers to the fixture: one lays out a standard message and the other sends a single
// warning and returns its one delivered mail.
class Warnings : public testing::WarningFixture {
protected:
    // A message with a removed infected attachment, a clean one and one removed by a rule.
    void infected_message() {
        // The two leading empty lines let the first test check that they are left out of the
        // enclosed copy.
        claimed_message("\r\n\r\n" + kEnclosed);
        // Attachments 11 and 13 are both removed, but only 11 appears in the scan report, so 13
        // counts as removed by a rule and lists "(None)" as its virus.
        attachment("11", "virus.exe", SegmentStatus::Removed);
        attachment("12", "clean.doc");
        attachment("13", "rules.vbs", SegmentStatus::Removed);
        // Each scan report line is the attachment's path in the work directory, a tab, and the
        // finding with the virus name.
        scan_report(work + "/11.ATT\tinfected: EICAR-Test\r\n");
    }

    // Sends one warning of section "Probe" with the template text; the one mail delivered.
    Delivered probe(const std::string& text, Party party = Party::Admin,
                    WarningOutcome expected = WarningOutcome::Sent) {
        // Writes the section "Probe" and its template file, which the fixture's helper creates
        // from the given text.
        section("Probe", "probe.adm", text);
        // The action and phrase passed here are the values that %A and %c expand to in the
        // template.
        EXPECT_EQ(warn_party(run, msg, "Probe", party, "Forwarded to Postmaster",
                             "free money"),
                  expected);
        // On a wrong count the report is printed; an empty Delivered is returned so later checks
        // fail rather than read past the end.
        auto mails = delivered();
        EXPECT_EQ(mails.size(), 1u) << report();
        return mails.empty() ? Delivered{} : mails.front();
    }
};

TEST_F(Warnings, TemplateExpandsEveryTagAndPlaceholder) {
    set("General", "AdminEmailID", "admin@example.org");
    infected_message();
    // Marking the message for forwarding is what lets <show_actual_mail> enclose it and makes the
    // outcome SentWithMessage instead of Sent.
    msg.content_mark = ContentMark::ForwardToAdmin;
    // The template covers the cases the expansion must handle. Comment lines are dropped even when
    // indented, but "#" later in a line stays. %V expands to nothing, while an unknown %x and a
    // lone % are written as they stand. In "%%T" the first % is kept and %T still expands. Tags
    // match in any case, and the words after a tag are dropped.
    const Delivered d = probe(
        "# a comment\r\n"
        "   # an indented comment\r\n"
        "To %T from %f about %S (%i)\r\n"
        "Action %A, phrase %c, v [%V], 100%, %%T, %x\r\n"
        "  indented text # stays\r\n"
        "<show_invalid_attachment_list> words after the tag\r\n"
        "<SHOW_VIRUS_LIST> more words\r\n"
        "<show_update_message>\r\n"
        "<show_actual_mail>\r\n",
        // Delivered inside the warning only: the message itself goes no further.
        Party::Admin, WarningOutcome::SentWithMessage);

    // The envelope holds only the recipient header, one address per delivered mail.
    EXPECT_EQ(d.envelope, "X-QLRcpt-To: admin@example.org");
    EXPECT_EQ(d.field("From"), "postmaster@example.org");
    EXPECT_EQ(d.field("To"), "admin@example.org");
    // Of all the tags, only the update tag changes the subject, as the streamed message says.
    EXPECT_EQ(d.field("Subject"), "Varnholt (v4.2) updated its AntiVirus Database today.")
        << "the update tag gives the mail its subject";
    expect_own_mail(d);

    // The update message's footer is framed by two lines of 60 '=' characters.
    const std::string rule(60, '=');
    // In the virus list, each line is the file name column, the quoted virus name column and the
    // action. The rule-removed attachment shows "(None)" and the rule text. The update file fields
    // come out empty, with a size of 0 bytes.
    EXPECT_EQ(visible(text_of(d)),
              visible("To user@example.org from someone@outside.example about Quarterly "
                      "<figures> & \"plans\" (<1.2@outside.example>)\r\n"
                      "Action Forwarded to Postmaster, phrase free money, v [], 100%, "
                      "%user@example.org, %x\r\n"
                      "  indented text # stays\r\n"
                      "Attachment: virus.exe\r\n"
                      "Attachment: rules.vbs\r\n" +
                      col("virus.exe") + " " + col("\"EICAR-Test\"") + " Deleted\r\n" +
                      col("rules.vbs") + " " + col("(None)") +
                      " File was Deleted as per Server Administrator Rules\r\n"
                      "This is to notify the administrator that Varnholt (v4.2) has\r\n"
                      "successfully updated its AntiVirus Database today.\r\n\r\n"
                      "Most Recent Updated File: \r\n"
                      "Date of the Updated File: \r\n"
                      "Size of the Updated File: 0 bytes\r\n\r\n" +
                      rule + "\r\n"
                      "Thank you for using Varnholt for Quillet Mail Server from Example Mail "
                      "Tools.\r\n\r\n"
                      "To get more information, visit our website:\r\n"
                      "www.example.com.\r\n" +
                      rule + "\r\n"));

    // The warning itself is the first part, and the claimed message follows as a second part.
    ASSERT_TRUE(d.content_type().starts_with("multipart/mixed")) << d.content_type();
    auto parts = d.parts();
    ASSERT_EQ(parts.size(), 2u);
    const auto enclosed = testing_mail::parse(parts[1]);
    EXPECT_EQ(testing_mail::field(enclosed, "Content-type").value_or(""), "message/rfc822;");
    // The enclosed body starts at the first header line, because the leading empty lines of the
    // queue file are skipped.
    EXPECT_EQ(visible(enclosed.body), visible(kEnclosed)) << "leading empty lines left out";

    // The report frames each warning it sends with lines of 59 asterisks around the recipient,
    // sender and subject.
    EXPECT_TRUE(reported(std::string(59, '*') + "\r\nSending Warning Message...\r\n"
                         "\tTo: admin@example.org\r\n\tFrom: postmaster@example.org\r\n"
                         "\tSubject: Varnholt (v4.2) updated its AntiVirus Database today.\r\n" +
                         std::string(59, '*') + "\r\n"))
        << report();
    // Once the mail has been sent, the header file and every attachment file stay in the work
    // directory; only the body file is removed.
    EXPECT_EQ(work_files(),
              (std::vector<std::string>{"1.HDR", "11.ATT", "12.ATT", "13.ATT"}))
        << "the body file is gone";
}

TEST_F(Warnings, HtmlFromItsStartLineOnEscapesValuesAndGoesOutAsHtml) {
    // Attachment 12 is removed but not named in the scan report, so it is listed as removed by a
    // rule.
    claimed_message(kEnclosed);
    attachment("11", "a<b>.exe", SegmentStatus::Removed);
    attachment("12", "gone.doc", SegmentStatus::Removed);
    scan_report(work + "/11.ATT\tinfected: EICAR-Test\r\n");
    // The mail becomes HTML from the line that holds <HTML> in any case, even when that line is
    // indented. Lines above it stay as written. The virus list is expanded twice so that the two
    // forms can be compared.
    const Delivered d = probe(
        "Virus report\r\n"
        "<show_virus_list>\r\n"
        "  <HTML><body>\r\n"
        "<p>%F wrote about %S</p>\r\n"
        "<show_virus_list>\r\n"
        "</body></html>\r\n");

    // A single <HTML> line anywhere in the template makes the whole mail go out as text/html.
    EXPECT_TRUE(d.content_type().starts_with("text/html")) << d.content_type();
    // In an HTML mail, values are escaped even in the list above the start line; only lines from
    // the start line on get "&nbsp;" for their blanks.
    const std::string infected_plain =
        col("a&lt;b&gt;.exe") + " " + col("&quot;EICAR-Test&quot;") + " Deleted";
    const std::string removed_plain =
        col("gone.doc") + " " + col("(None)") +
        " File was Deleted as per Server Administrator Rules";
    EXPECT_EQ(visible(text_of(d)),
              visible("Virus report\r\n" + infected_plain + "\r\n" + removed_plain + "\r\n" +
                      "  <HTML><body>\r\n"
                      "<p>someone@outside.example wrote about Quarterly &lt;figures&gt; &amp; "
                      "&quot;plans&quot;</p>\r\n" +
                      nbsp(infected_plain) + "\r\n" + nbsp(removed_plain) + "\r\n" +
                      "</body></html>\r\n"));
}

// Only %s conversions, with an optional '-' and width, are filled, in turn, with the name, the
// virus, the action and the line end. A width smaller than the value does not cut it. %% gives one
// %, and other directives are copied as they stand. A format with five conversions comes out in
// the default layout of 23-character columns.
TEST_F(Warnings, HtmlVirusStringFormatIsFormattedByOurOwnRules) {
    const std::string kRemoved = "File was Deleted as per Server Administrator Rules";
    struct Case {
        const char* what;
        std::string format;
        std::string infected;  // the line of the infected attachment
        std::string removed;   // the line of the attachment removed by a rule
    } cases[] = {
        {"table row", "<tr><td>%s</td><td>%s</td><td>%s</td></tr>",
         "<tr><td>virus.exe</td><td>&quot;EICAR-Test&quot;</td><td>Deleted</td></tr>\r\n",
         "<tr><td>rules.vbs</td><td>(None)</td><td>" + nbsp(kRemoved) + "</td></tr>\r\n"},
        {"other directives written as they stand", "%d %n %x %5$s %p:%s",
         "%d %n %x %5$s %p:virus.exe\r\n",
         nbsp("%d %n %x %5$s %p:rules.vbs") + "\r\n"},
        {"widths and the line end value", "%-12s|%3s|%s%s",
         "virus.exe   |&quot;EICAR-Test&quot;|Deleted\r\n\r\n",
         nbsp("rules.vbs   |(None)|" + kRemoved) + "\r\n\r\n"},
        {"five conversions: the default format", "%s %s %s %s %-2s",
         nbsp(col("virus.exe") + " " + col("&quot;EICAR-Test&quot;") + " Deleted") + "\r\n",
         nbsp(col("rules.vbs") + " " + col("(None)") + " " + kRemoved) + "\r\n"},
        {"a percent sign", "%s 100%% %s", "virus.exe 100% &quot;EICAR-Test&quot;\r\n",
         nbsp("rules.vbs 100% (None)") + "\r\n"},
    };
    claimed_message(kEnclosed);
    attachment("11", "virus.exe", SegmentStatus::Removed);
    attachment("13", "rules.vbs", SegmentStatus::Removed);
    scan_report(work + "/11.ATT\tinfected: EICAR-Test\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears earlier mails so that probe finds exactly this case's one mail.
        clear_mail();
        set("General", "HTMLVirusStringFormat", c.format);
        // The "<html>" first line makes the mail HTML, so HTMLVirusStringFormat is used for the
        // list lines instead of the plain columns.
        const Delivered d = probe("<html>\r\n<show_virus_list>\r\n");
        EXPECT_EQ(visible(text_of(d)), visible("<html>\r\n" + c.infected + c.removed));
    }
}

// Absent, "0" and "0 but on" all leave the warning off. "1", an empty value and "yes" all turn it
// on.
TEST_F(Warnings, EnabledValuesAndMissingSectionKeys) {
    struct Case {
        std::optional<std::string> enabled;  // nothing: no Enabled key
        bool sent;
    } cases[] = {{"1", true}, {"0", false}, {"", true}, {std::nullopt, false}, {"yes", true},
                 {"0 but on", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled.value_or("<missing>"));
        clear_mail();
        // Removing the report file per case makes report() show only this case's lines.
        std::filesystem::remove(run.report.path);
        section("Probe", "probe.adm", "Virus found in mail to %T\r\n");
        if (c.enabled) {
            set("Probe", "Enabled", *c.enabled);
        } else {
            // Writing no value deletes the key, which is the case of a section with no Enabled
            // entry at all.
            ASSERT_TRUE(
                platform::profile::write(run.settings_file, "Probe", "Enabled", std::nullopt).ok());
        }
        const WarningOutcome outcome = warn_party(run, msg, "Probe", Party::Admin);
        EXPECT_EQ(outcome, c.sent ? WarningOutcome::Sent : WarningOutcome::Disabled);
        EXPECT_EQ(delivered().size(), c.sent ? 1u : 0u);
        // A warning that is off returns Disabled before anything is written to the report.
        EXPECT_EQ(report().empty(), !c.sent) << "a warning that is off reports nothing";
    }
}

// Each case stops at a different step of building or sending the warning. In every case, the body
// file must be gone afterwards.
TEST_F(Warnings, EachWarningThatCannotBeBuiltIsReportedAndSendsNothing) {
    struct Case {
        const char* what;
        std::string filename;
        bool remove_mail_sender;
        std::string domain;
        WarningOutcome outcome;
        std::string reported;
    } cases[] = {
        {"empty Filename names the run directory", "", false, "example.org",
         WarningOutcome::NotSent,
         "Unable to get Message Template File " + program + "/ from Section Probe!\r\n"},
        {"missing template", "none.adm", false, "example.org", WarningOutcome::NotSent,
         "Unable to get Message Template File " + program + "/none.adm from Section Probe!\r\n"},
        {"absolute Filename used as it stands", root / "elsewhere.adm", false, "example.org",
         WarningOutcome::Sent, "Sending Warning Message...\r\n"},
        {"no mail sender", "probe.adm", true, "example.org", WarningOutcome::NotSent,
         "Unable to find GARNOFEL! Not sending Warning Message Warning from Varnholt.\r\n"},
        {"the mail sender refuses the mail", "probe.adm", false, "", WarningOutcome::SenderFailed,
         "GARNOFEL did not send Warning Message Warning from Varnholt (exit code 1).\r\n"},
    };
    // The absolute Filename case reads this file outside the program directory, so it must exist
    // before that case runs.
    write_raw(root / "elsewhere.adm", "Template outside the program directory\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mail();
        std::filesystem::remove(run.report.path);
        section("Probe", "probe.adm", "Text\r\n");
        set("Probe", "Filename", c.filename);
        // An empty host domain makes the mail sender refuse the mail and exit with code 1, which
        // gives SenderFailed.
        run.host_domain = c.domain;
        // The mail sender is moved out of the program directory for that case. The EXPECTs in
        // between do not abort the loop, so it is moved back before the next case.
        if (c.remove_mail_sender) std::filesystem::rename(program + "/Garnofel.exe", root / "g");
        EXPECT_EQ(warn_party(run, msg, "Probe", Party::Recipient), c.outcome);
        EXPECT_TRUE(reported(c.reported)) << report();
        EXPECT_EQ(delivered().size(), c.outcome == WarningOutcome::Sent ? 1u : 0u);
        // Even when building or sending fails, no body file is left behind.
        EXPECT_TRUE(work_files().empty()) << "no body file is left";
        if (c.remove_mail_sender) std::filesystem::rename(root / "g", program + "/Garnofel.exe");
    }
    const auto mails = delivered();
    ASSERT_EQ(mails.size(), 0u);
}

TEST_F(Warnings, AddressesFromMailThatCouldBeMoreThanOneAreRefused) {
    section("Probe", "probe.adm", "Text\r\n");
    // Each sender holds a character that could split one address into several or add a header
    // line: a quote, a comma, a tab, CR LF or an apostrophe.
    for (const std::string sender :
         {"evil\"@x.org", "a@x.org,b@y.org", "tab\t@x.org", "line\r\nBcc: c@z.org",
          "x@y.org\" \"other@z.org", "o'neil@x.org"}) {
        SCOPED_TRACE(visible(sender));
        std::filesystem::remove(run.report.path);
        msg.sender = sender;
        // Refused addresses are caught before the mail sender is started, so the report has none
        // of its lines and nothing is delivered.
        EXPECT_EQ(warn_party(run, msg, "Probe", Party::Sender), WarningOutcome::Refused);
        EXPECT_TRUE(reported("Not sending Warning Message Warning from Varnholt to ")) << report();
        EXPECT_EQ(report().find("Garnofel.exe:"), std::string::npos)
            << "the mail sender was never started";
        EXPECT_TRUE(delivered().empty());
    }

    // A list from the settings is passed without its blanks and reported with them.
    std::filesystem::remove(run.report.path);
    set("General", "AdminEmailID", "admin@example.org, boss@example.org");
    // A comma-separated AdminEmailID yields one delivery per address, in the order written.
    EXPECT_EQ(warn_party(run, msg, "Probe", Party::Admin), WarningOutcome::Sent);
    EXPECT_TRUE(reported("\tTo: admin@example.org, boss@example.org\r\n")) << report();
    const auto mails = delivered();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].envelope, "X-QLRcpt-To: admin@example.org");
    EXPECT_EQ(mails[1].envelope, "X-QLRcpt-To: boss@example.org");

    // An empty address goes to the postmaster of the host domain.
    clear_mail();
    // With an empty sender, the warning to the sender goes to the postmaster of the host domain.
    msg.sender.clear();
    EXPECT_EQ(warn_party(run, msg, "Probe", Party::Sender), WarningOutcome::Sent);
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].envelope, "X-QLRcpt-To: postmaster@example.org");
}

// SentWithMessage, which marks the message for deletion, needs three things: the forward mark, a
// claimed queue file that still exists, and a mail sender that succeeded.
TEST_F(Warnings, MessageIsMarkedForDeletionOnlyWhenEnclosedAndDelivered) {
    struct Case {
        const char* what;
        ContentMark mark;
        bool claimed_file;
        // The ";x" address makes the mail sender fail, so that case delivers nothing even though
        // the message was enclosed.
        std::string admin;  // a refused address makes the mail sender fail
        bool enclosed;
        bool deleted;
    } cases[] = {
        {"forwarded and delivered", ContentMark::ForwardToAdmin, true, "admin@example.org", true,
         true},
        {"not being forwarded", ContentMark::Delete, true, "admin@example.org", false, false},
        {"claimed file gone", ContentMark::ForwardToAdmin, false, "admin@example.org", false,
         false},
        {"mail sender failed", ContentMark::ForwardToAdmin, true, "admin@example.org;x", true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mail();
        // Clearing the segments lets claimed_message lay the message out afresh for each case.
        msg.segments.clear();
        msg.content_mark = c.mark;
        claimed_message(kEnclosed);
        // Without the queue file nothing can be enclosed, so the warning goes out as a single part
        // and the message is kept.
        if (!c.claimed_file) std::filesystem::remove(msg.queue_file);
        set("General", "AdminEmailID", c.admin);
        section("Probe", "probe.adm", "The mail follows.\r\n<show_actual_mail>\r\n");
        const WarningOutcome outcome = warn_party(run, msg, "Probe", Party::Admin);
        EXPECT_EQ(outcome == WarningOutcome::SentWithMessage, c.deleted);
        const auto mails = delivered();
        // A mail is delivered whenever the sender did not fail; it is multipart only when the
        // message was enclosed.
        if (c.deleted || !c.enclosed) {
            ASSERT_EQ(mails.size(), 1u);
            EXPECT_EQ(mails[0].content_type().starts_with("multipart/mixed"), c.enclosed);
        } else {
            EXPECT_TRUE(mails.empty());
        }
    }
}

// Which parties each pipeline stage warns, told apart by the sections' subjects.
TEST_F(Warnings, PipelineStagesWarnTheirParties) {
    // Each section's subject is its own name, so the delivered subjects show which stage sent
    // which warning.
    for (const char* s : {"VirusWarningToSender", "VirusWarningToRecipient", "VirusWarningToAdmin",
                          "ContentWarningToAdmin", "ContentWarningToSender",
                          "ContentWarningToRecipient"})
        section(s, std::string(s) + ".tpl", "Action %A, phrase %C\r\n", s);
    using Sent = std::vector<std::pair<std::string, std::string>>;  // recipient, subject
    // With no AdminEmailID set, admin warnings go to the postmaster of the host domain. Virus
    // warnings go in the order sender, recipient, admin.
    const Sent all_virus = {{"someone@outside.example", "VirusWarningToSender"},
                            {"user@example.org", "VirusWarningToRecipient"},
                            {"Postmaster@example.org", "VirusWarningToAdmin"}};
    // A local sender's virus warning skips the recipient unless ForceWarningToMailRecipients is
    // "1".
    const Sent local_virus = {all_virus[0], all_virus[2]};
    // Content warnings go in a different order: admin, sender, recipient.
    const Sent all_content = {{"Postmaster@example.org", "ContentWarningToAdmin"},
                              {"someone@outside.example", "ContentWarningToSender"},
                              {"user@example.org", "ContentWarningToRecipient"}};
    struct Case {
        const char* what;
        bool content;  // content warnings, else virus warnings
        ScanFinding finding;
        ScanMode mode;
        bool archive_copy;
        bool from_outside;
        const char* force;
        Sent expected;
    } cases[] = {
        {"infected, from outside", false, ScanFinding::Infected, ScanMode::Queue, false, true, "",
         all_virus},
        {"cleaned, from a local sender", false, ScanFinding::Cleaned, ScanMode::Queue, false, false,
         "", local_virus},
        {"local sender, forced", false, ScanFinding::Infected, ScanMode::Queue, false, false, "1",
         all_virus},
        {"clean", false, ScanFinding::Clean, ScanMode::Queue, false, true, "1", {}},
        {"archive copy", false, ScanFinding::Infected, ScanMode::Queue, true, true, "", {}},
        {"mailbox mode", false, ScanFinding::Infected, ScanMode::Mailbox, false, true, "", {}},
        {"content, from outside", true, ScanFinding::Clean, ScanMode::Queue, false, true, "",
         all_content},
        {"content, local", true, ScanFinding::Clean, ScanMode::Queue, false, false, "0",
         {all_content[0], all_content[1]}},
        {"content, archive copy", true, ScanFinding::Clean, ScanMode::Queue, true, true, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mail();
        msg.finding = c.finding;
        msg.archive_copy = c.archive_copy;
        msg.from_outside = c.from_outside;
        set("General", "ForceWarningToMailRecipients", c.force);
        // %A expands to the action passed here, and %C to the phrase, in content warnings.
        if (c.content) send_content_warnings(run, msg, "Quarantined", "cash");
        else send_virus_warnings(run, msg, c.mode);
        Sent sent;
        for (const Delivered& d : delivered()) {
            // Strips the 13-character envelope prefix, leaving the bare recipient address.
            sent.emplace_back(d.envelope.substr(13), d.field("Subject"));
            if (c.content) {
                EXPECT_EQ(text_of(d), "Action Quarantined, phrase cash\r\n");
            }
        }
        EXPECT_EQ(sent, c.expected);
    }
}

TEST_F(Warnings, ForbiddenAttachmentsAreDeletedAndReported) {
    section("AttachmentRemovedWarningToAdmin", "attrem.adm",
            "Removed from mail to %T:\r\n<show_invalid_attachment_list>\r\n", "removed-admin");
    section("AttachmentRemovedWarningToSender", "attrem.snd",
            "<show_invalid_attachment_list>\r\n", "removed-sender");
    section("AttachmentRemovedWarningToRecipient", "attrem.rec",
            "<show_invalid_attachment_list>\r\n", "removed-recipient");
    set("General", "AttachmentsNotAllowed", "*.VBS, MINE.*, *.exe");
    claimed_message(kEnclosed);
    const std::string vbs = attachment("11", "report_final.vbs").file;
    const std::string mine = attachment("12", "mine.txt").file;
    const std::string doc = attachment("13", "letter.doc").file;
    // An attachment that was removed earlier is neither deleted nor reported again, but it still
    // appears in the invalid attachment list.
    attachment("14", "old.exe", SegmentStatus::Removed);  // removed before: not again

    const RuleOutcome removed = remove_reserved_attachments(run, msg, ScanMode::Queue);
    EXPECT_TRUE(removed.applied);
    EXPECT_FALSE(testing::file_exists(vbs));
    EXPECT_FALSE(testing::file_exists(mine));
    EXPECT_TRUE(testing::file_exists(doc));
    EXPECT_TRUE(reported("Reserved Attachment <report_final.vbs>. Deleting!\r\n"
                         "Reserved Attachment <mine.txt>. Deleting!\r\n"))
        << report();
    EXPECT_FALSE(reported("<old.exe>"));
    // Removing attachments leaves the message itself to go on, not deleted.
    EXPECT_FALSE(removed.fate.deleted());

    const auto mails = delivered();
    ASSERT_EQ(mails.size(), 3u);
    // All removed attachments are listed, both the two removed now and the one removed earlier.
    const std::string list =
        "Attachment: report_final.vbs\r\nAttachment: mine.txt\r\nAttachment: old.exe\r\n";
    // The warnings go in the order admin, sender, recipient.
    EXPECT_EQ(mails[0].envelope, "X-QLRcpt-To: Postmaster@example.org");
    EXPECT_EQ(mails[0].field("Subject"), "removed-admin");
    EXPECT_EQ(text_of(mails[0]), "Removed from mail to user@example.org:\r\n" + list);
    EXPECT_EQ(mails[1].envelope, "X-QLRcpt-To: someone@outside.example");
    EXPECT_EQ(mails[2].envelope, "X-QLRcpt-To: user@example.org");
    EXPECT_EQ(text_of(mails[2]), list);
    for (const Delivered& d : mails) expect_own_mail(d);
}

TEST_F(Warnings, ForwardedAttachmentsSendTheMessageToTheAdministrator) {
    section("ReservedAttachmentWarningToAdmin", "attres.adm",
            "<show_invalid_attachment_list>\r\n<show_actual_mail>\r\n", "forward-admin");
    section("ReservedAttachmentWarningToRecipient", "attres.rec",
            "Held for the administrator: %S\r\n", "forward-recipient");
    set("General", "AttachmentsOfTypesForwardToAdmin", "*.doc,*.xls");
    claimed_message(kEnclosed);
    attachment("11", "a.doc");
    attachment("12", "b.doc");
    attachment("13", "c.txt");
    msg.content_mark = ContentMark::ForwardToAdmin;

    // Forwarding ends the message's course: the message goes to the administrator and is marked
    // for deletion.
    const MessageFate decided = forward_reserved_attachments(run, msg, ScanMode::Queue);
    EXPECT_TRUE(reported("Reserved Attachment <a.doc>. eMail Forwarded to Admin!\r\n")) << report();
    // Only the first matching attachment is reported and listed, even though "b.doc" also matches.
    EXPECT_FALSE(reported("<b.doc>")) << "one attachment per item";
    EXPECT_TRUE(decided.deleted());

    const auto mails = delivered();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].field("Subject"), "forward-admin");
    auto parts = mails[0].parts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(testing_mail::parse(parts[0]).body, "Attachment: a.doc\r\n");
    EXPECT_EQ(testing_mail::parse(parts[1]).body, kEnclosed);
    EXPECT_EQ(mails[1].envelope, "X-QLRcpt-To: user@example.org");
    // The recipient's warning is plain text, so the subject is written unescaped.
    EXPECT_EQ(text_of(mails[1]), "Held for the administrator: Quarterly <figures> & \"plans\"\r\n");
}

TEST_F(Warnings, ArchiveCopiesAndMailboxModeSendNothing) {
    section("AttachmentRemovedWarningToAdmin", "attrem.adm", "x\r\n");
    section("ReservedAttachmentWarningToAdmin", "attres.adm", "x\r\n");
    set("General", "AttachmentsNotAllowed", "*.vbs");
    set("General", "AttachmentsOfTypesForwardToAdmin", "*.doc");
    struct Case {
        const char* what;
        ScanMode mode;
        bool archive_copy;
        // In an archive copy the attachments are still marked as removed; in mailbox mode nothing
        // is marked.
        bool acted;  // an attachment was marked
    } cases[] = {{"archive copy", ScanMode::Queue, true, true},
                 {"mailbox mode", ScanMode::Mailbox, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msg.segments.clear();
        msg.archive_copy = c.archive_copy;
        // attachment returns a reference into msg.segments, so the statuses set by the two stages
        // can be read back through vbs and doc.
        Segment& vbs = attachment("11", "x.vbs");
        Segment& doc = attachment("12", "y.doc");
        const RuleOutcome removed = remove_reserved_attachments(run, msg, c.mode);
        EXPECT_EQ(removed.applied, c.acted);
        const MessageFate forwarded = forward_reserved_attachments(run, msg, c.mode);
        EXPECT_EQ(vbs.status == SegmentStatus::Removed, c.acted);
        EXPECT_EQ(doc.status == SegmentStatus::Removed, c.acted);
        EXPECT_EQ(removed.fate.deleted(), c.archive_copy) << "an archive copy is deleted whole";
        EXPECT_EQ(forwarded.deleted(), c.archive_copy) << "an archive copy is deleted whole";
        // Neither mode sends any warning, whatever the two stages did to the attachments.
        EXPECT_TRUE(delivered().empty());
    }
}

}  // namespace
}  // namespace engine
