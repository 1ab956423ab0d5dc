// The warning journal in-process: journals written, committed, torn and planted beside claimed
// files, their warnings sent by the real mail sender Garnofel.exe (or, where the exact bytes of a
// body file or a failing mail sender matter, by a recording stand-in), and send_warning with a
// message that journals its warnings or owes them already.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mail/send_warning.h"
#include "engine/mail/warning_journal.h"
#include "engine/mail/warnings.h"
#include "warning_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Delivered;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

OwedWarning owed(const std::string& subject, std::string body = "Owed warning text\r\n",
                 bool html = false) {
    return {"postmaster@example.org", "admin@example.org", subject, html, std::move(body)};
}

// One call of the stand-in mail sender.
struct Call {
    std::string from, to, subject, extension, body;
    bool operator==(const Call&) const = default;
};

class Journal : public testing::WarningFixture {
protected:
    std::string journal_path(const std::string& claimed = "QL1.MS_") const {
        return WarningJournal::path_for(queue + "/" + claimed);
    }
    // A committed journal beside the claimed file with one warning per subject.
    // `ended`: the message reached its end state before the run stopped.
    void committed(const std::string& claimed, const std::vector<std::string>& subjects,
                   bool ended = false) {
        WarningJournal journal(journal_path(claimed));
        for (const std::string& s : subjects) ASSERT_TRUE(journal.add(owed(s)).ok());
        ASSERT_TRUE(journal.commit({queue + "/" + claimed}).ok());
        if (ended) journal.mark_ended();
    }
    std::vector<std::string> subjects() const {
        std::vector<std::string> out;
        for (const Delivered& d : delivered()) out.push_back(d.field("Subject"));
        return out;
    }

    // The stand-in takes the mail sender's place (its exact name wins over Garnofel.exe): it keeps
    // each call's arguments, body file and the names in the queue as it saw them, and fails with
    // exit code 3 the mail whose subject has a file "fail-<subject>" among the records.
    void stand_in() {
        fs::create_directories(records);
        const std::string script = program + "/GARNOFEL.EXE";
        write_raw(script, "#!/bin/sh\n"
                          "r='" + records + "'\n"
                          "i=0\n"
                          "while [ -e \"$r/$i.body\" ]; do i=$((i+1)); done\n"
                          "ls '" + queue + "' > \"$r/$i.queue\"\n"
                          "cat \"$4\" > \"$r/$i.body\"\n"
                          "printf '%s\\n%s\\n%s\\n%s\\n' \"$1\" \"$2\" \"$3\" \"${4##*.}\""
                          " > \"$r/$i.args\"\n"
                          "if [ -e \"$r/fail-$3\" ]; then exit 3; fi\n"
                          "exit 0\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    void real_mail_sender() { fs::remove(program + "/GARNOFEL.EXE"); }
    // A mail sender that passes every check before its start and then cannot be executed.
    void unexecutable_mail_sender() {
        const std::string script = program + "/GARNOFEL.EXE";
        write_raw(script, "#!/no/such/interpreter\nexit 0\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    // The names in the queue as the stand-in's call `i` saw them.
    std::vector<std::string> queue_seen(int i) const {
        std::istringstream listed(read_raw(records + "/" + std::to_string(i) + ".queue"));
        std::vector<std::string> names;
        for (std::string name; std::getline(listed, name);) names.push_back(name);
        return names;
    }
    // The marks beside journals in the queue.
    std::vector<std::string> marks() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(queue))
            if (e.path().filename().string().find(".VHJ.") != std::string::npos)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<Call> calls() const {
        std::vector<Call> out;
        for (int i = 0; fs::exists(records + "/" + std::to_string(i) + ".body"); ++i) {
            std::istringstream args(read_raw(records + "/" + std::to_string(i) + ".args"));
            Call c;
            std::getline(args, c.from);
            std::getline(args, c.to);
            std::getline(args, c.subject);
            std::getline(args, c.extension);
            c.body = read_raw(records + "/" + std::to_string(i) + ".body");
            out.push_back(std::move(c));
        }
        return out;
    }

    std::string records = root / "records";
};

TEST_F(Journal, PathIsTheClaimedFilesWithItsExtensionReplaced) {
    const std::pair<std::string, std::string> cases[] = {
        {"/q/LocalQ/QL12.MS_", "/q/LocalQ/QL12.VHJ"},
        {"/q/LocalQ/ql3.ms_", "/q/LocalQ/ql3.VHJ"},
        {"/q/Local.Q/QL4", "/q/Local.Q/QL4.VHJ"},
        {"QL5.MS_", "QL5.VHJ"},
    };
    for (const auto& [claimed, journal] : cases)
        EXPECT_EQ(WarningJournal::path_for(claimed), journal);
}

// Once the message changed for good (the rebuild committed the journal), a warning added later
// is owed as soon as it is written; one torn while it was appended is not.
TEST_F(Journal, WarningsAddedAfterTheCommitAreOwedAtOnce) {
    const std::string path = journal_path();
    {
        WarningJournal journal(path);
        ASSERT_TRUE(journal.add(owed("Before")).ok());
        ASSERT_TRUE(journal.commit({}).ok());
        ASSERT_TRUE(journal.add(owed("After one")).ok());
        ASSERT_TRUE(journal.add(owed("After two")).ok());
    }
    const std::string whole = read_raw(path);
    write_raw(path, whole.substr(0, whole.size() - 3));  // the last commit record torn
    std::optional<WarningJournal> read = open_journal(path);
    ASSERT_TRUE(read && read->committed());
    EXPECT_TRUE(read->send_owed(run)) << report();
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Before", "After one"}));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Journal, CommittedWarningsAreDeliveredOnceAndTheJournalGoes) {
    WarningJournal journal(journal_path());
    EXPECT_TRUE(journal.empty());
    ASSERT_TRUE(journal.add(owed("Plain warning", "Plain line one\r\nline two\r\n")).ok());
    ASSERT_TRUE(journal.add(owed("Html warning", "<p>An <b>HTML</b> warning</p>\r\n", true)).ok());
    EXPECT_FALSE(journal.empty());
    EXPECT_EQ(fs::status(journal.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_FALSE(journal.send_owed(run)) << "an uncommitted journal sends nothing";
    EXPECT_TRUE(delivered().empty());

    ASSERT_TRUE(journal.commit({}).ok());
    EXPECT_TRUE(journal.committed());
    EXPECT_TRUE(journal.send_owed(run)) << report();
    const auto mails = delivered();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].envelope, "X-QLRcpt-To: admin@example.org");
    EXPECT_EQ(mails[0].field("Subject"), "Plain warning");
    EXPECT_TRUE(mails[0].content_type().starts_with("text/plain")) << mails[0].content_type();
    EXPECT_EQ(visible(mails[0].mail.body), visible("Plain line one\r\nline two\r\n"));
    EXPECT_EQ(mails[1].field("Subject"), "Html warning");
    EXPECT_TRUE(mails[1].content_type().starts_with("text/html")) << mails[1].content_type();
    EXPECT_EQ(visible(mails[1].mail.body), visible("<p>An <b>HTML</b> warning</p>\r\n"));
    EXPECT_FALSE(fs::exists(journal.path()));
    EXPECT_TRUE(work_files().empty()) << "no body file is left";

    clear_mail();
    EXPECT_TRUE(journal.send_owed(run));
    EXPECT_TRUE(delivered().empty()) << "nothing is sent twice";
}

TEST_F(Journal, BodiesOfAnyBytesReachTheMailSenderUnchanged) {
    const std::vector<OwedWarning> cases = {
        owed("crlf", "line\r\nline\r\n"),
        owed("bare ends", std::string("lf\nonly cr\rnul\0in the middle\n", 30)),
        owed("empty", ""),
        owed("html", "<html>\r\n", true),
        owed("high bytes", "\xFF\xFE\x80 E\r\n.\r\n"),
        owed("large", std::string(300 * 1024, 'x') + "\r\n"),
    };
    stand_in();
    {
        WarningJournal journal(journal_path());
        for (const OwedWarning& w : cases) ASSERT_TRUE(journal.add(w).ok());
        ASSERT_TRUE(journal.commit({}).ok());
    }
    std::optional<WarningJournal> read = open_journal(journal_path());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->committed());
    EXPECT_TRUE(read->send_owed(run)) << report();

    std::vector<Call> expected;
    for (const OwedWarning& w : cases)
        expected.push_back({w.from, w.to, w.subject, w.html ? "HTM" : "ATT", w.body});
    const std::vector<Call> got = calls();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].subject);
        EXPECT_EQ(got[i], expected[i]);
    }
}

TEST_F(Journal, FailedMailsStayOwedAndRecoverySendsOnlyThose) {
    stand_in();
    write_raw(records + "/fail-second", "");
    write_raw(msg.queue_file, "claimed\r\n");
    committed("QL1.MS_", {"first", "second"});
    {
        std::optional<WarningJournal> journal = open_journal(journal_path());
        ASSERT_TRUE(journal);
        EXPECT_FALSE(journal->send_owed(run));
    }
    EXPECT_TRUE(reported("GARNOFEL did not send Warning Message second (exit code 3).\r\n"))
        << report();
    EXPECT_EQ(calls().size(), 2u);
    ASSERT_TRUE(fs::exists(journal_path())) << "the journal is kept while a warning is owed";
    EXPECT_TRUE(work_files().empty());

    // The next run's pass: only the mail still owed goes out, through the real mail sender.
    real_mail_sender();
    EXPECT_EQ(recover_journals(run, queue).value(), std::vector<std::string>{msg.queue_file});
    EXPECT_EQ(subjects(), std::vector<std::string>{"second"}) << report();
    // Its message is still claimed: the journal stays, every warning marked sent, so that a
    // stop before the message is done never sends one again.
    std::optional<WarningJournal> kept = open_journal(journal_path());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->send_owed(run)) << "nothing is owed";
    EXPECT_EQ(subjects(), std::vector<std::string>{"second"});
    EXPECT_FALSE(fs::exists(journal_path())) << "gone once nothing is owed and it may go";
}

// A start that failed, also one whose process had left the mark when its exec failed, and a
// mail sender that failed leave no mark: the warning is sent by the next try.
TEST_F(Journal, MailSenderThatCannotSendKeepsTheWarningOwed) {
    enum class Sender { missing, failing, unexecutable };
    struct Case {
        const char* what;
        Sender sender;
        std::string reported;
    } cases[] = {
        {"mail sender missing", Sender::missing,
         "Unable to start GARNOFEL! Warning Message owed not sent.\r\n"},
        {"mail sender fails", Sender::failing,
         "GARNOFEL did not send Warning Message owed (exit code 3).\r\n"},
        {"mail sender's exec fails", Sender::unexecutable,
         "Unable to start GARNOFEL! Warning Message owed not sent.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(run.report.path);
        clear_mail();
        committed("QL1.MS_", {"owed"});
        if (c.sender == Sender::failing) {
            stand_in();
            write_raw(records + "/fail-owed", "");
        } else if (c.sender == Sender::unexecutable) {
            unexecutable_mail_sender();
        } else {
            fs::rename(program + "/Garnofel.exe", root / "g");
        }
        std::optional<WarningJournal> journal = open_journal(journal_path());
        ASSERT_TRUE(journal);
        EXPECT_FALSE(journal->send_owed(run));
        EXPECT_TRUE(reported(c.reported)) << report();
        EXPECT_TRUE(work_files().empty()) << "no body file is left";
        EXPECT_TRUE(marks().empty()) << "the warning was never handed over";
        std::optional<WarningJournal> kept = open_journal(journal_path());
        ASSERT_TRUE(kept) << "the journal stays on disk";
        EXPECT_TRUE(kept->committed());

        if (c.sender == Sender::missing) fs::rename(root / "g", program + "/Garnofel.exe");
        else real_mail_sender();
        EXPECT_TRUE(journal->send_owed(run)) << report();
        EXPECT_EQ(subjects(), std::vector<std::string>{"owed"});
        EXPECT_FALSE(fs::exists(journal_path()));
        EXPECT_TRUE(marks().empty());
    }
}

// Every mail sender runs with its entry's mark beside the journal, and only with that one.
TEST_F(Journal, EachMailSenderRunsWithItsEntrysMarkBesideTheJournal) {
    stand_in();
    committed("QL1.MS_", {"first", "second", "third"});
    std::optional<WarningJournal> journal = open_journal(journal_path());
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->send_owed(run)) << report();
    ASSERT_EQ(calls().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(calls()[static_cast<std::size_t>(i)].subject);
        std::vector<std::string> seen;
        for (const std::string& name : queue_seen(i))
            if (name.find(".VHJ.") != std::string::npos) seen.push_back(name);
        EXPECT_EQ(seen, std::vector<std::string>{"QL1.VHJ." + std::to_string(i)});
    }
    EXPECT_TRUE(marks().empty());
    EXPECT_FALSE(fs::exists(journal_path()));
}

// What a stopped run left: a mark counts its warning as handed over, in whichever state the
// journal holds it; a warning whose start failed, or whose mark's path holds something else, is
// sent by the recovery.
TEST_F(Journal, RecoveryCountsAWarningByItsMarkAndSendsOneNeverHandedOver) {
    const std::string first_mark = WarningJournal(journal_path()).mark_path(0);
    const std::string second_mark = WarningJournal(journal_path()).mark_path(1);
    const std::string target = root / "target";
    // The first warning's state written as sent by a run stopped before its mark went.
    const auto first_written = [&] {
        stand_in();
        write_raw(records + "/fail-second", "");
        std::optional<WarningJournal> journal = open_journal(journal_path());
        ASSERT_TRUE(journal);
        EXPECT_FALSE(journal->send_owed(run));
        real_mail_sender();
        write_raw(first_mark, "");
    };
    const auto start_failed = [&] {
        unexecutable_mail_sender();
        std::optional<WarningJournal> journal = open_journal(journal_path());
        ASSERT_TRUE(journal);
        EXPECT_FALSE(journal->send_owed(run));
        real_mail_sender();
    };
    struct Case {
        const char* what;
        std::function<void()> stopped_run;
        std::vector<std::string> sent;
        bool claimed = false;             // the message is still claimed: its journal stays
        bool first_blocked = false;       // the first mark's path holds something else
    } cases[] = {
        {"stopped while the first one's mail sender ran", [&] { write_raw(first_mark, ""); },
         {"second"}},
        {"stopped after the first one's state was written", first_written, {"second"}},
        {"stopped after both were handed over",
         [&] {
             write_raw(first_mark, "");
             write_raw(second_mark, "");
         },
         {}},
        {"the message still claimed", [&] { write_raw(first_mark, ""); }, {"second"}, true},
        {"both starts failed", start_failed, {"first", "second"}},
        {"a directory at the first one's mark", [&] { fs::create_directory(first_mark); },
         {"second"}, false, true},
        {"a link at the first one's mark", [&] { fs::create_symlink(target, first_mark); },
         {"second"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(queue);
        fs::create_directories(queue);
        fs::remove_all(records);
        fs::remove(run.report.path);
        clear_mail();
        if (c.claimed) write_raw(msg.queue_file, "claimed\r\n");
        committed("QL1.MS_", {"first", "second"});
        c.stopped_run();
        clear_mail();
        fs::remove(run.report.path);

        const std::vector<std::string> claimed = recover_journals(run, queue).value();
        EXPECT_EQ(subjects(), c.sent) << report();
        EXPECT_EQ(claimed.size(), c.claimed ? 1u : 0u);
        EXPECT_EQ(fs::exists(journal_path()), c.claimed || c.first_blocked);
        EXPECT_FALSE(fs::exists(target));
        if (!c.first_blocked) {
            EXPECT_TRUE(marks().empty());
            continue;
        }
        EXPECT_TRUE(reported("Unable to mark Warning Message first sent!\r\n" + first_mark +
                             " is in the way\r\n"))
            << report();
        // Once the path is free the warning goes out, once.
        fs::remove(first_mark);
        clear_mail();
        EXPECT_TRUE(recover_journals(run, queue).value().empty());
        EXPECT_EQ(subjects(), std::vector<std::string>{"first"}) << report();
        EXPECT_FALSE(fs::exists(journal_path()));
        EXPECT_TRUE(marks().empty());
    }
}

// A new entry starts unmarked, whatever an earlier journal of the name left at its mark's path.
TEST_F(Journal, ANewEntryNeverInheritsAMarkLeftAtItsPath) {
    const std::string mark = WarningJournal(journal_path()).mark_path(0);
    const std::string target = root / "target";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool added;
    } cases[] = {
        {"an earlier journal's mark", [&] { write_raw(mark, ""); }, true},
        {"a link", [&] { fs::create_symlink(target, mark); }, true},
        {"a directory", [&] { fs::create_directory(mark); }, false},
    };
    write_raw(target, "precious\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mark);
        fs::remove(journal_path());
        clear_mail();
        c.plant();
        WarningJournal journal(journal_path());
        const platform::Status added = journal.add(owed("new"));
        EXPECT_EQ(added.ok(), c.added);
        EXPECT_EQ(read_raw(target), "precious\r\n");
        if (!c.added) {
            EXPECT_NE(added.error().text.find(mark), std::string::npos) << added.error().text;
            EXPECT_FALSE(journal.commit({}).ok()) << "the message would lose a warning";
            journal.discard();
            continue;
        }
        ASSERT_TRUE(journal.commit({}).ok());
        EXPECT_TRUE(journal.send_owed(run)) << report();
        EXPECT_EQ(subjects(), std::vector<std::string>{"new"});
        EXPECT_TRUE(marks().empty());
    }
    fs::remove_all(mark);
}

TEST_F(Journal, RecoveryNamesTheClaimedMessagesWhoseWarningsAreOwed) {
    write_raw(queue + "/QL1.MS_", "claimed\r\n");
    committed("QL1.MS_", {"QL1"});
    committed("QL2.MS_", {"QL2"});  // given back already: nothing claimed is left
    write_raw(queue + "/ql3.ms_", "claimed\r\n");
    committed("ql3.ms_", {"ql3"});
    write_raw(queue + "/QL4.MS_", "claimed\r\n");
    {
        WarningJournal uncommitted(journal_path("QL4.MS_"));
        ASSERT_TRUE(uncommitted.add(owed("QL4")).ok());
    }
    // Its message was given back; the host's next message of that name is another one.
    write_raw(queue + "/QL5.MS_", "another message\r\n");
    committed("QL5.MS_", {"QL5"}, true);
    // Given back before the end mark was written; the next message of that name is another file.
    write_raw(queue + "/QL6.MS_", "claimed\r\n");
    committed("QL6.MS_", {"QL6"});
    fs::remove(queue + "/QL6.MS_");
    write_raw(queue + "/QL6.MS_", "the host's next message\r\n");

    std::vector<std::string> claimed = recover_journals(run, queue).value();
    std::sort(claimed.begin(), claimed.end());
    EXPECT_EQ(claimed, (std::vector<std::string>{queue + "/QL1.MS_", queue + "/ql3.ms_"}));
    std::vector<std::string> sent = subjects();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"QL1", "QL2", "QL5", "QL6", "ql3"}))
        << "QL4 never sends";
    // The journals of messages still claimed stay, all sent; the others are gone.
    for (const char* name : {"QL2.VHJ", "QL4.VHJ", "QL5.VHJ", "QL6.VHJ"})
        EXPECT_FALSE(fs::exists(queue + "/" + name)) << name;
    for (const char* name : {"QL1.VHJ", "ql3.VHJ"}) EXPECT_TRUE(fs::exists(queue + "/" + name)) << name;
    for (const char* name : {"QL1.MS_", "ql3.ms_", "QL4.MS_", "QL5.MS_", "QL6.MS_"})
        EXPECT_TRUE(fs::exists(queue + "/" + name)) << name;

    // The next run agrees: nothing is sent again, the same messages are named.
    clear_mail();
    claimed = recover_journals(run, queue).value();
    std::sort(claimed.begin(), claimed.end());
    EXPECT_EQ(claimed, (std::vector<std::string>{queue + "/QL1.MS_", queue + "/ql3.ms_"}));
    EXPECT_TRUE(delivered().empty());
}

TEST_F(Journal, TornOrDamagedJournalsAreOursButNeverSend) {
    // The file's sizes after the first entry, the second and the commit record.
    std::uintmax_t one = 0, two = 0, whole = 0;
    std::string bytes;
    {
        WarningJournal journal(journal_path());
        ASSERT_TRUE(journal.add(owed("first")).ok());
        one = fs::file_size(journal.path());
        ASSERT_TRUE(journal.add(owed("second", "the second warning's body\r\n")).ok());
        two = fs::file_size(journal.path());
        ASSERT_TRUE(journal.commit({}).ok());
        whole = fs::file_size(journal.path());
        bytes = read_raw(journal.path());
    }
    struct Case {
        const char* what;
        std::uintmax_t size;
        std::optional<std::uintmax_t> flipped;  // a byte changed
        bool entries;                           // the first entry is whole
        bool second_lost = false;               // the second entry cut out, the rest kept
    } cases[] = {
        {"empty: stopped between its creation and its first write", 0, {}, false},
        {"cut inside its first line", 10, {}, false},
        {"cut inside the first entry", one - 1, {}, false},
        {"the second entry's tag only", one + 1, {}, true},
        {"cut inside its lengths", one + 10, {}, true},
        {"cut inside its body", two - 6, {}, true},
        {"cut inside its checksum", two - 1, {}, true},
        {"whole entries, no commit", two, {}, true},
        {"cut inside the commit record", whole - 1, {}, true},
        {"a byte of its body changed", whole, two - 10, true},
        {"the commit record behind fewer entries than it counts", whole, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mail();
        std::string damaged = bytes.substr(0, c.size);
        if (c.second_lost) damaged = bytes.substr(0, one) + bytes.substr(two);
        if (c.flipped) damaged[*c.flipped] ^= 0x20;
        write_raw(journal_path(), damaged);
        std::optional<WarningJournal> read = open_journal(journal_path());
        ASSERT_TRUE(read) << "still a journal of ours";
        EXPECT_FALSE(read->committed());
        EXPECT_EQ(read->empty(), !c.entries);
        (void)read->send_owed(run);
        EXPECT_TRUE(recover_journals(run, queue).value().empty());
        EXPECT_FALSE(fs::exists(journal_path())) << "recovery deletes it";
        EXPECT_TRUE(delivered().empty());
    }

    write_raw(journal_path(), bytes);
    EXPECT_TRUE(recover_journals(run, queue).value().empty());
    EXPECT_EQ(subjects(), (std::vector<std::string>{"first", "second"})) << "the undamaged one";
}

TEST_F(Journal, WhatIsNotAStaleJournalOfOursIsNeverFollowedOrReplaced) {
    const std::string path = journal_path();
    const std::string target = root / "target";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool target_exists;
        bool ours = false;  // a journal of ours at the path itself
    } cases[] = {
        {"symlink to a file",
         [&] {
             write_raw(target, "precious\r\n");
             fs::create_symlink(target, path);
         },
         true},
        {"dangling symlink", [&] { fs::create_symlink(target, path); }, false},
        {"symlink to a stale journal",
         [&] {
             WarningJournal stale(target);
             ASSERT_TRUE(stale.add(owed("stale")).ok());
             fs::create_symlink(target, path);
         },
         true},
        {"directory", [&] { fs::create_directory(path); }, false},
        {"file not of ours", [&] { write_raw(path, "other\r\n"); }, false},
        {"committed journal of an earlier run", [&] { committed("QL1.MS_", {"earlier"}); },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        fs::remove(target);
        c.plant();
        const std::string target_before = c.target_exists ? read_raw(target) : "";
        const auto type_before = fs::symlink_status(path).type();
        const std::string before = type_before == fs::file_type::regular ? read_raw(path) : "";
        const auto untouched = [&] {
            EXPECT_EQ(fs::symlink_status(path).type(), type_before);
            if (type_before == fs::file_type::regular) {
                EXPECT_EQ(read_raw(path), before);
            }
            EXPECT_EQ(fs::exists(target), c.target_exists);
            if (c.target_exists) {
                EXPECT_EQ(read_raw(target), target_before);
            }
        };

        WarningJournal journal(path);
        const platform::Status added = journal.add(owed("new"));
        EXPECT_FALSE(added.ok());
        EXPECT_NE(added.error().text.find(path), std::string::npos) << added.error().text;
        EXPECT_TRUE(journal.empty());
        untouched();
        if (c.ours) continue;  // recovery sends it (another test's matter)

        fs::remove(run.report.path);
        EXPECT_TRUE(recover_journals(run, queue).value().empty());
        untouched();
        if (type_before != fs::file_type::directory) {
            EXPECT_TRUE(reported("Unable to read Warning Journal " + path + "!\r\n")) << report();
        }
        EXPECT_TRUE(delivered().empty());
    }

    // A stale journal of ours, never committed, makes way for the new one; so does one whose
    // creation was stopped before its first line was written whole (empty, or a start of it).
    for (const std::function<void()>& plant : std::vector<std::function<void()>>{
             [&] {
                 WarningJournal stale(journal_path());
                 ASSERT_TRUE(stale.add(owed("stale")).ok());
             },
             [&] { write_raw(journal_path(), ""); },
             [&] { write_raw(journal_path(), "VARNHOLT WARN"); }}) {
        fs::remove_all(journal_path());
        plant();
        clear_mail();
        WarningJournal journal(journal_path());
        ASSERT_TRUE(journal.add(owed("new")).ok());
        ASSERT_TRUE(journal.commit({}).ok());
        EXPECT_TRUE(journal.send_owed(run));
        EXPECT_EQ(subjects(), std::vector<std::string>{"new"});
    }
}

TEST_F(Journal, DiscardDeletesOnlyAnUncommittedJournal) {
    {
        WarningJournal journal(journal_path());
        ASSERT_TRUE(journal.add(owed("retried")).ok());
        journal.discard();
        EXPECT_TRUE(journal.empty());
        EXPECT_FALSE(fs::exists(journal_path()));
        (void)journal.send_owed(run);
    }
    committed("QL1.MS_", {"owed"});
    WarningJournal later(journal_path());  // nothing added: an earlier run's journal stays
    later.discard();
    std::optional<WarningJournal> read = open_journal(journal_path());
    ASSERT_TRUE(read);
    read->discard();
    EXPECT_TRUE(fs::exists(journal_path())) << "owed warnings are never discarded";
    EXPECT_TRUE(delivered().empty());
}

// send_warning with the message's journal set: everything as when it sends at once, but the
// mail waits in the journal.
TEST_F(Journal, SendWarningJournalsTheMailItWouldHaveSent) {
    struct Case {
        const char* what;
        std::string text;
        ContentMark mark;
        bool deleted;
        std::string type;
    } cases[] = {
        {"text", "Virus found in mail to %T\r\n", ContentMark::None, false, "text/plain"},
        {"html from a later line", "Virus report\r\n<html><p>%T &amp; %F</p></html>\r\n",
         ContentMark::None, false, "text/html"},
        {"enclosed message", "The mail follows.\r\n<show_actual_mail>\r\n",
         ContentMark::ForwardToAdmin, true, "multipart/mixed"},
    };
    set("General", "AdminEmailID", "admin@example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msg.segments.clear();
        msg.content_mark = c.mark;
        claimed_message("From: someone@outside.example\r\n\r\nbody line\r\n");
        section("Probe", "probe.adm", c.text);

        // Sent, and whether the message went with it whole.
        const WarningOutcome sent =
            c.deleted ? WarningOutcome::SentWithMessage : WarningOutcome::Sent;

        // At once, as without a journal.
        clear_mail();
        msg.journal = nullptr;
        ASSERT_EQ(warn_party(run, msg, "Probe", Party::Admin), sent);
        ASSERT_EQ(delivered().size(), 1u);
        const Delivered at_once = delivered().front();

        clear_mail();
        fs::remove(run.report.path);
        WarningJournal journal(journal_path());
        msg.journal = &journal;
        EXPECT_EQ(warn_party(run, msg, "Probe", Party::Admin), sent);
        msg.journal = nullptr;
        EXPECT_TRUE(delivered().empty()) << "nothing goes out before send_owed";
        EXPECT_TRUE(reported("Sending Warning Message...\r\n\tTo: admin@example.org\r\n"))
            << report();
        EXPECT_EQ(work_files(), std::vector<std::string>{"1.HDR"}) << "the body file is gone";
        EXPECT_FALSE(journal.empty());

        ASSERT_TRUE(journal.commit({}).ok());
        EXPECT_TRUE(journal.send_owed(run));
        ASSERT_EQ(delivered().size(), 1u);
        const Delivered later = delivered().front();
        EXPECT_EQ(later.envelope, at_once.envelope);
        EXPECT_EQ(later.field("Subject"), at_once.field("Subject"));
        const auto kind = [](const Delivered& d) {
            return d.content_type().substr(0, d.content_type().find(';'));
        };
        EXPECT_EQ(kind(at_once), c.type);
        EXPECT_EQ(kind(later), c.type);
        EXPECT_EQ(later.parts().size(), at_once.parts().size());
        if (later.parts().empty()) {
            EXPECT_EQ(visible(later.mail.body), visible(at_once.mail.body));
        }
    }
}

TEST_F(Journal, SendWarningReportsAJournalItCannotWrite) {
    set("General", "AdminEmailID", "admin@example.org");
    msg.content_mark = ContentMark::ForwardToAdmin;
    claimed_message("From: someone@outside.example\r\n\r\nbody line\r\n");
    section("Probe", "probe.adm", "The mail follows.\r\n<show_actual_mail>\r\n");
    fs::create_symlink(root / "elsewhere", journal_path());
    WarningJournal journal(journal_path());
    msg.journal = &journal;
    EXPECT_EQ(warn_party(run, msg, "Probe", Party::Admin), WarningOutcome::NotSent)
        << "the message goes on as if it had not been forwarded";
    EXPECT_TRUE(reported("Unable to write Warning Message " + journal_path() + "!\r\n" +
                         journal_path() + " is not a regular file\r\n"))
        << report();
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(work_files(), std::vector<std::string>{"1.HDR"});
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    // The failed warning is not forgotten: the commit that would let the message go fails.
    const platform::Status committed = journal.commit({msg.queue_file});
    EXPECT_FALSE(committed.ok());
    EXPECT_NE(committed.error().text.find("a warning could not be journalled: "),
              std::string::npos)
        << committed.error().text;
}

// A journal of a message that is still claimed keeps naming it after its rebuild replaced the
// claimed file (another inode), and a later commit for the new file names that one too.
TEST_F(Journal, OwnersFollowTheClaimedFileThroughItsRebuild) {
    write_raw(msg.queue_file, "claimed\r\n");
    write_raw(queue + "/QL1.OUT", "rebuilt message\r\n");
    {
        WarningJournal journal(journal_path());
        ASSERT_TRUE(journal.add(owed("virus")).ok());
        ASSERT_TRUE(journal.commit({msg.queue_file, queue + "/QL1.OUT"}).ok());
        EXPECT_TRUE(journal.owned_by(msg.queue_file));
    }
    fs::rename(queue + "/QL1.OUT", msg.queue_file);
    std::optional<WarningJournal> read = open_journal(journal_path());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->owned_by(msg.queue_file)) << "the rebuilt file is an owner";
    write_raw(queue + "/QL1.NEW", "rebuilt again, longer\r\n");
    ASSERT_TRUE(read->commit({msg.queue_file, queue + "/QL1.NEW"}).ok());
    fs::rename(queue + "/QL1.NEW", msg.queue_file);
    std::optional<WarningJournal> again = open_journal(journal_path());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->committed());
    EXPECT_TRUE(again->owned_by(msg.queue_file));
    EXPECT_FALSE(again->empty());
    write_raw(msg.queue_file + ".x", "x");
    EXPECT_FALSE(again->owned_by(msg.queue_file + ".x"));
}

// A message whose warnings an earlier run's journal owes: nothing is built or sent, and the
// outcome is the one the journaled send had.
TEST_F(Journal, WarningsOwedAlreadyAreNeitherJournaledNorSent) {
    struct Case {
        const char* what;
        ContentMark mark;
        std::string text;
        bool claimed_file;
        bool deleted;
    } cases[] = {
        {"forwarded", ContentMark::ForwardToAdmin, "Follows:\r\n<show_actual_mail>\r\n", true,
         true},
        {"forwarded, no tag", ContentMark::ForwardToAdmin, "Nothing follows.\r\n", true, false},
        {"not being forwarded", ContentMark::Delete, "Follows:\r\n<show_actual_mail>\r\n", true,
         false},
        {"claimed file gone", ContentMark::ForwardToAdmin, "Follows:\r\n<show_actual_mail>\r\n",
         false, false},
    };
    set("General", "AdminEmailID", "admin@example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msg.segments.clear();
        msg.content_mark = c.mark;
        claimed_message("From: someone@outside.example\r\n\r\nbody line\r\n");
        if (!c.claimed_file) fs::remove(msg.queue_file);
        section("Probe", "probe.adm", c.text);

        // As the earlier run journaled it: sent, and whether the message went with it whole.
        WarningJournal earlier(journal_path());
        msg.journal = &earlier;
        const WarningOutcome journaled = warn_party(run, msg, "Probe", Party::Admin);
        EXPECT_EQ(journaled, c.deleted ? WarningOutcome::SentWithMessage : WarningOutcome::Sent);
        earlier.discard();

        fs::remove(run.report.path);
        msg.warnings_owed_already = true;
        WarningJournal journal(journal_path());
        msg.journal = &journal;
        EXPECT_EQ(warn_party(run, msg, "Probe", Party::Admin), journaled);
        msg.journal = nullptr;
        msg.warnings_owed_already = false;
        EXPECT_EQ(report(),
                  "Warning Message Warning from Varnholt already owed from an earlier run.\r\n");
        EXPECT_TRUE(journal.empty());
        EXPECT_FALSE(fs::exists(journal_path()));
        EXPECT_TRUE(delivered().empty());
    }
}

}  // namespace
}  // namespace engine
