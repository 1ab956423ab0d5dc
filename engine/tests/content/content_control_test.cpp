// The content-control stage in-process over a message laid out as the pipeline leaves it, with
// the shipped content-warning templates and the real mail sender Garnofel.exe delivering every
// warning; the tests read the mails it delivered and the message context's end state.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/content/content_control.h"
#include "engine/content/disclaimer.h"
#include "warning_fixture.h"

namespace engine {
namespace {

using testing::Delivered;
using testing::write_raw;

const std::string kEnclosed = "From: someone@outside.example\r\nSubject: hi\r\n\r\nbody line\r\n";

class ContentControl : public testing::WarningFixture {
protected:
    // Each warning section gets its shipped template and a subject of "Content warning " plus the
    // template name, which is why the admin mail's subject reads "Content warning conwarn.adm".
    // The message gets one plain-text part in 2.ATT, the text that content control searches.
    void SetUp() override {
        WarningFixture::SetUp();
        set("General", "ContentControlEnabled", "1");
        set("General", "AdminEmailID", "admin@example.org");
        for (const char* section :
             {"ContentWarningToAdmin", "ContentWarningToSender", "ContentWarningToRecipient"})
            shipped_section(section, "Content warning " + testing::shipped_template(section));
        msg.subject = "Quarterly figures";
        claimed_message("\r\n\r\n" + kEnclosed);
        text_file = work + "/2.ATT";
        write_raw(text_file, "Dear all,\r\nthe figures are attached.\r\n");
        add(SegmentType::TextPart, text_file).media_type = kPlainText;
    }

    void phrases(const std::string& lines) { write_raw(program + "/phrases.txt", lines); }

    // Reset by the loops before each case, so a fate left over from an earlier run cannot satisfy
    // a check.
    MessageFate decided;  // what the last run_stage decided for the message

    // The stage's outcome; what it decided for the message goes into `decided`.
    ContentOutcome run_stage(ScanMode mode = ScanMode::Queue) {
        // The text is taken fresh on every call. The disclaimer test instead captures it before
        // the disclaimer is added and passes that to content_control.
        ContentResult result = content_control(run, msg, mode, text_as_it_came(msg));
        decided = result.fate;
        return result.outcome;
    }

    std::vector<std::string> envelopes() const {
        std::vector<std::string> out;
        for (const Delivered& d : delivered()) out.push_back(d.envelope);
        return out;
    }

    std::string text_file;
};

// The quarantine directory exists, so the quarantine case succeeds and the report line checked at
// the end stays absent. Each flag sets its mark and fate, and leads to three warnings in the order
// admin, sender, recipient.
TEST_F(ContentControl, EachActionGivesItsEndStateAndTheThreeWarnings) {
    const std::string quarantine_dir = root / "quarantine";
    std::filesystem::create_directories(quarantine_dir);
    set("General", "QuarantineDirectory", quarantine_dir);
    struct Case {
        const char* line;
        ContentMark mark;
        bool deleted;
        bool quarantined;
        const char* action;
    } cases[] = {
        {"figures,1,0,0\r\n", ContentMark::Quarantine, false, true, "Quarantined"},
        {"figures,0,1,0\r\n", ContentMark::Delete, true, false, "Deleted"},
        // The administrator's template encloses the message, which is then deleted.
        {"figures,0,0,1\r\n", ContentMark::ForwardToAdmin, true, false,
         "Forwarded to Postmaster"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Delivered mail is cleared so each case sees only its own three warnings.
        clear_mail();
        decided = {};
        phrases(c.line);
        EXPECT_EQ(run_stage(), ContentOutcome::Acted);
        EXPECT_EQ(msg.content_mark, c.mark);
        EXPECT_EQ(decided.deleted(), c.deleted);
        EXPECT_EQ(decided.quarantined(), c.quarantined);

        const auto mails = delivered();
        ASSERT_EQ(mails.size(), 3u) << report();
        EXPECT_EQ(mails[0].envelope, "X-QLRcpt-To: admin@example.org");
        EXPECT_EQ(mails[1].envelope, "X-QLRcpt-To: someone@outside.example");
        EXPECT_EQ(mails[2].envelope, "X-QLRcpt-To: user@example.org");
        EXPECT_EQ(mails[0].field("Subject"), "Content warning conwarn.adm");
        for (const Delivered& d : mails) {
            // A multipart warning carries its text in the first part, and the enclosed message
            // follows in another part.
            const std::string text =
                d.content_type().starts_with("multipart/")
                    ? testing_mail::parse(d.parts().at(0)).body
                    : d.mail.body;
            EXPECT_NE(text.find(c.action), std::string::npos) << text;
            EXPECT_NE(text.find("figures"), std::string::npos) << text;
        }
        // Only a forward encloses the message.
        EXPECT_EQ(mails[0].content_type().starts_with("multipart/"),
                  c.mark == ContentMark::ForwardToAdmin);
    }
    EXPECT_EQ(report().find("cannot be quarantined"), std::string::npos);
}

TEST_F(ContentControl, TheFirstListedPhraseFoundDecides) {
    // Lines are tried in order, and a blank line does not end the list. "cash" and "free money"
    // appear nowhere, and "attached" is found but has no flag set. The quoted phrase matches the
    // unquoted text, yet it goes into the warning as written. "dear" matches too but comes after
    // it.
    phrases("cash,1,0,0\r\n"
            "\r\n"
            "attached,0,0,0\r\n"      // no action: never acted on
            "free money,0,0,1\r\n"
            "\"the figures\",0,1,0\r\n"  // found: this line decides
            "dear,1,0,0\r\n");           // found too, but behind
    EXPECT_EQ(run_stage(), ContentOutcome::Acted);
    EXPECT_EQ(msg.content_mark, ContentMark::Delete);
    EXPECT_TRUE(decided.deleted());
    EXPECT_FALSE(decided.quarantined());
    const auto mails = delivered();
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_NE(mails[1].mail.body.find("\"\"the figures\"\""), std::string::npos)
        << "the phrase as the list gives it: " << mails[1].mail.body;
}

// "quarterly" appears only in the subject, so the first run shows that the subject is searched.
TEST_F(ContentControl, TheSubjectIsSearchedOnlyWithATextPart) {
    phrases("quarterly,0,1,0\r\n");
    EXPECT_EQ(run_stage(), ContentOutcome::Acted) << "found in the subject";
    EXPECT_TRUE(decided.deleted());

    // The same message without a text part: nothing is searched, its subject included.
    clear_mail();
    msg.segments.clear();
    decided = {};
    // The message is laid out again without its text part, which stops the subject from being
    // searched as well.
    claimed_message(kEnclosed);
    EXPECT_EQ(run_stage(), ContentOutcome::NotFound);
    EXPECT_FALSE(decided.deleted());
    EXPECT_TRUE(delivered().empty());
}

// With a local sender the recipient gets no warning. Forcing with "1" brings the recipient back.
// With no administrator address, the administrator's warning goes to Postmaster at the recipients'
// domain.
TEST_F(ContentControl, WhoIsWarned) {
    phrases("figures,0,1,0\r\n");
    msg.from_outside = false;
    EXPECT_EQ(run_stage(), ContentOutcome::Acted);
    EXPECT_EQ(envelopes(), (std::vector<std::string>{"X-QLRcpt-To: admin@example.org",
                                                     "X-QLRcpt-To: someone@outside.example"}))
        << "a local sender: the recipient is not warned";

    clear_mail();
    set("General", "ForceWarningToMailRecipients", "1");
    set("General", "AdminEmailID", "");
    EXPECT_EQ(run_stage(), ContentOutcome::Acted);
    EXPECT_EQ(envelopes(), (std::vector<std::string>{"X-QLRcpt-To: Postmaster@example.org",
                                                     "X-QLRcpt-To: someone@outside.example",
                                                     "X-QLRcpt-To: user@example.org"}));

    // An archive copy is acted on without any warning.
    clear_mail();
    msg.archive_copy = true;
    decided = {};
    EXPECT_EQ(run_stage(), ContentOutcome::Acted);
    EXPECT_TRUE(decided.deleted());
    EXPECT_TRUE(delivered().empty());
}

// Each party of a hit, by where the mail came from, ForceWarningToMailRecipients, the
// administrator address and each warning section's Enabled: who gets which warning, in order.
TEST_F(ContentControl, WhoIsWarnedInEveryCaseOfTheRule) {
    // Going by the table: the recipient is warned when the mail comes from outside or when the
    // force value begins with '1', so "10" counts and "yes" does not. An empty AdminEmailID sends
    // the administrator's warning to Postmaster instead. Switching a section off removes only that
    // warning, and the delete happens either way.
    phrases("figures,0,1,0\r\n");
    const std::pair<std::string, std::string> admin{"admin@example.org",
                                                    "Content warning conwarn.adm"},
        postmaster{"Postmaster@example.org", "Content warning conwarn.adm"},
        sender{"someone@outside.example", "Content warning conwarn.snd"},
        recipient{"user@example.org", "Content warning conwarn.rec"};
    using Sent = std::vector<std::pair<std::string, std::string>>;  // recipient, subject
    struct Case {
        const char* what;
        bool from_outside;
        const char* force;  // ForceWarningToMailRecipients
        const char* admin;  // AdminEmailID
        bool admin_on, sender_on, recipient_on;  // each section's Enabled
        Sent expected;
    } cases[] = {
        {"from outside", true, "", "admin@example.org", true, true, true,
         {admin, sender, recipient}},
        {"from outside, not forced", true, "0", "admin@example.org", true, true, true,
         {admin, sender, recipient}},
        {"local", false, "", "admin@example.org", true, true, true, {admin, sender}},
        {"local, not forced", false, "0", "admin@example.org", true, true, true,
         {admin, sender}},
        {"local, a value not beginning with 1", false, "yes", "admin@example.org", true, true,
         true, {admin, sender}},
        {"local, forced", false, "1", "admin@example.org", true, true, true,
         {admin, sender, recipient}},
        {"local, forced by a value beginning with 1", false, "10", "admin@example.org", true,
         true, true, {admin, sender, recipient}},
        {"no administrator address, from outside", true, "", "", true, true, true,
         {postmaster, sender, recipient}},
        {"no administrator address, local", false, "", "", true, true, true,
         {postmaster, sender}},
        {"no administrator address, local, forced", false, "1", "", true, true, true,
         {postmaster, sender, recipient}},
        {"administrator's warning off", true, "", "admin@example.org", false, true, true,
         {sender, recipient}},
        {"sender's warning off", true, "", "admin@example.org", true, false, true,
         {admin, recipient}},
        {"recipient's warning off", true, "", "admin@example.org", true, true, false,
         {admin, sender}},
        {"recipient's warning off, forced", false, "1", "", true, true, false,
         {postmaster, sender}},
        {"every warning off", true, "1", "admin@example.org", false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mail();
        decided = {};
        msg.from_outside = c.from_outside;
        set("General", "ForceWarningToMailRecipients", c.force);
        set("General", "AdminEmailID", c.admin);
        set("ContentWarningToAdmin", "Enabled", c.admin_on ? "1" : "0");
        set("ContentWarningToSender", "Enabled", c.sender_on ? "1" : "0");
        set("ContentWarningToRecipient", "Enabled", c.recipient_on ? "1" : "0");
        EXPECT_EQ(run_stage(), ContentOutcome::Acted);
        EXPECT_TRUE(decided.deleted()) << "the hit's action, whoever is warned";
        Sent sent;
        // The envelope prefix is cut off, leaving the bare address to pair with the subject.
        for (const Delivered& d : delivered())
            sent.emplace_back(d.envelope.substr(std::string_view("X-QLRcpt-To: ").size()),
                              d.field("Subject"));
        EXPECT_EQ(sent, c.expected) << report();
    }
}

TEST_F(ContentControl, AQuarantineWithoutQuarantineDirectoryIsReported) {
    phrases("figures,1,0,0\r\n");
    // An empty setting and a directory that does not exist both count as unusable. The hit is
    // still Acted, and the report names the queue file that is delivered instead.
    for (const std::string& dir : {std::string(), root / "no-such-directory"}) {
        SCOPED_TRACE(dir);
        set("General", "QuarantineDirectory", dir);
        EXPECT_EQ(run_stage(), ContentOutcome::Acted);
        EXPECT_TRUE(reported("No usable QuarantineDirectory: " + msg.queue_file +
                             " cannot be quarantined and is delivered."))
            << report();
    }
}

TEST_F(ContentControl, WhenTheStageDoesNotRun) {
    phrases("figures,0,1,0\r\n");
    struct Case {
        const char* what;
        ScanFinding finding;
        bool own_warning_subject;
        ScanMode mode;
        const char* enabled;
    } cases[] = {
        {"an infected message", ScanFinding::Infected, false, ScanMode::Queue, "1"},
        {"the product's own warning", ScanFinding::Clean, true, ScanMode::Queue, "1"},
        {"mailbox mode", ScanFinding::Clean, false, ScanMode::Mailbox, "1"},
        {"switched off", ScanFinding::Clean, false, ScanMode::Queue, "0"},
    };
    // Each case on its own is enough to give NotRun, however the phrase list would match.
    for (const Case& c : cases) {
        msg.finding = c.finding;
        msg.own_warning_subject = c.own_warning_subject;
        set("General", "ContentControlEnabled", c.enabled);
        EXPECT_EQ(run_stage(c.mode), ContentOutcome::NotRun) << c.what;
        EXPECT_FALSE(decided.deleted()) << c.what;
    }
    // Every gate is reopened before the list is removed, so the check below can only see NoList
    // and not NotRun.
    msg.finding = ScanFinding::Clean;
    msg.own_warning_subject = false;
    set("General", "ContentControlEnabled", "1");
    std::filesystem::remove(program + "/phrases.txt");
    EXPECT_EQ(run_stage(), ContentOutcome::NoList);
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(report().find("Unable to open"), std::string::npos) << "a missing list is silent";
}

TEST_F(ContentControl, TheTextIsSearchedAsItCameNotWithTheDisclaimer) {
    // The list of the console's spelling, the disclaimer's words a phrase of it.
    write_raw(program + "/Phrases.TXT", "confidential,0,1,0\r\n");
    write_raw(program + "/Disclaim.txt", "This mail is confidential.\r\n");
    set("General", "DisclaimerEnabled", "1");
    // The text is captured before the disclaimer is added, and that captured text is what
    // content_control searches.
    const TextAsItCame as_it_came = text_as_it_came(msg);
    ASSERT_EQ(add_disclaimer(run, msg, DisclaimerMode::Segments, true, ScanMode::Queue),
              DisclaimerOutcome::Added);
    // This confirms the disclaimer's phrase really is in the part on disk, so the NotFound below
    // can only come from searching the captured text.
    ASSERT_NE(testing::read_raw(text_file).find("confidential"), std::string::npos);

    const ContentResult result = content_control(run, msg, ScanMode::Queue, as_it_came);
    EXPECT_EQ(result.outcome, ContentOutcome::NotFound);
    EXPECT_FALSE(result.fate.deleted());
    EXPECT_TRUE(delivered().empty());
}

}  // namespace
}  // namespace engine
