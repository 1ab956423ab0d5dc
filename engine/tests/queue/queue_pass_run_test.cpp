// The built engine started as a process over queues that the host stand-in lays out: messages
// are queued and claimed by quillet-host, one engine pass runs, and each message's end state,
// its lock file, the report log and the progress semaphore are checked.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "blocking_message.h"
#include "engine_dirs.h"
#include "engine_process.h"
#include "message_bench.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/ownmail.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "test_support.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::BlockingMessage;
using testing::file_exists;
using testing::Finished;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

// The program directory with the antivirus engine of the build, so that messages with
// attachments are scanned, beside a host directory laid out by the host stand-in: domain
// example.org, outbound domain mail.example.org, alias.example translated to translated.example,
// sister.example a further local domain.
class Installation : public testing::ProgramDirs {
public:
    Installation()
        : ProgramDirs({"--domain", "example.org", "--outbound", "mail.example.org", "--translate",
                       "alias.example=translated.example", "--local-domain", "sister.example"}) {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        install_antivirus();
        set("General", "CreateProcessNowSem", "1");
    }

    int host_tool(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(VARNHOLT_STAGE_DIR) + "/quillet-host");
        return platform::run_and_wait(args);
    }

    // Queues a message (LF-ended lines; the host writes CR LF and adds its recipient line) and
    // returns the queue file's path without its extension.
    std::string queue(const std::string& dir_name, const std::string& to, const std::string& eml) {
        const std::string dir = host + "/" + dir_name;
        const std::string input = root / ("in-" + std::to_string(++queued_) + ".eml");
        write_raw(input, eml);
        std::set<std::string> before;
        for (const auto& e : platform::find_files(dir, "QL*.MSG")) before.insert(e.name);
        EXPECT_EQ(host_tool({"queue", host, dir_name, "--to", to, "--eml", input}), 0);
        for (const auto& e : platform::find_files(dir, "QL*.MSG"))
            if (!before.count(e.name)) return dir + "/" + fs::path(e.name).stem().string();
        ADD_FAILURE() << "nothing queued";
        return {};
    }

    void claim() { EXPECT_EQ(host_tool({"claim", host}), 0); }

    // A claimed message as a broken writer might leave it: written straight as .MS_ with a lock.
    std::string claimed_raw(const std::string& name, const std::string& bytes) {
        write_raw(local_q + "/" + name + ".MS_", bytes);
        write_raw(local_q + "/" + name + ".LCK", "");
        return local_q + "/" + name;
    }

    testing::EngineProcess start(std::map<std::string, std::string> env = {}) {
        env.emplace("XDG_RUNTIME_DIR", runtime);
        return testing::EngineProcess(program, {}, "", env);
    }
    Finished run(std::map<std::string, std::string> env = {}) {
        return finished(start(std::move(env)));
    }
    // A mailbox-mode run over one directory, the operator answering yes.
    Finished run_mailbox(const std::string& directory) {
        std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", runtime}};
        return finished(testing::EngineProcess(program, {directory}, "y", env));
    }
    Finished finished(testing::EngineProcess engine) {
        EXPECT_TRUE(engine.started());
        Finished f = engine.wait();
        EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
        return f;
    }

    // The report-log lines of one message: from its "Processing" line to the next message's.
    std::string section_of(const std::string& message) {
        return testing::report_section(report(), message);
    }

    std::vector<std::string> work_files() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(program + "/TEMP"))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string runtime = root / "run";

private:
    int queued_ = 0;
};

// Expects a message given back exactly as it was queued, with its lock file gone.
void expect_given_back(const std::string& message, const std::string& queued_bytes,
                       const std::string& what) {
    EXPECT_TRUE(file_exists(message + ".MSG")) << what;
    EXPECT_EQ(visible(read_raw(message + ".MSG")), visible(queued_bytes)) << what;
    EXPECT_FALSE(file_exists(message + ".MS_")) << what;
    EXPECT_FALSE(file_exists(message + ".LCK")) << what;
}

// Expects a message left claimed for the next run, its lock file kept.
void expect_left_claimed(const std::string& message, const std::string& queued_bytes,
                         const std::string& what) {
    EXPECT_TRUE(file_exists(message + ".MS_")) << what;
    EXPECT_EQ(visible(read_raw(message + ".MS_")), visible(queued_bytes)) << what;
    EXPECT_TRUE(file_exists(message + ".LCK")) << what;
}

const char* kPlain =
    "Received: from relay.example.net by mail.example.org\n"
    "\twith SMTP id 4711; Tue, 05 Mar 2024 10:15:00 +0100\n"
    "From: \"Miller, Ann\" <ann.miller@example.net>\n"
    "To: Joe Bloggs <joe@example.org>\n"
    "Subject: Minutes of the Tuesday meeting\n"
    "Date: Tue, 05 Mar 2024 10:15:00 +0100\n"
    "Message-ID: <20240305101500.4711@example.net>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "Hello Joe,\n\nthe minutes are below.\n";

const char* kMultipart =
    "From: Bob Stone <bob@translated.example>\n"
    "To: partner@outside.example\n"
    "Subject: Offer, as promised\n"
    "Message-ID: <7@translated.example>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed;\n"
    "\tboundary=\"----=_NextPart_000_0001\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "\n"
    "------=_NextPart_000_0001\n"
    "Content-Type: text/plain\n"
    "\n"
    "The offer is attached.\n"
    "------=_NextPart_000_0001\n"
    "Content-Type: application/octet-stream; name=\"offer.txt\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"offer.txt\"\n"
    "\n"
    "T2ZmZXI6IDEwMCB1bml0cwo=\n"
    "------=_NextPart_000_0001--\n";

const char* kNoBlankAfterColon =
    "From:kim@sister.example\n"
    "Subject:figures\n"
    "Content-Type:multipart/alternative;boundary=alt-1\n"
    "\n"
    "--alt-1\n"
    "Content-Type:text/plain\n"
    "\n"
    "figures\n"
    "--alt-1--\n";

TEST(EngineQueuePassRun, UnchangedMessagesComeBackByteIdentical) {
    Installation inst;
    struct Case {
        const char* what;
        const char* queue;
        const char* to;
        const char* eml;
        std::vector<std::string> log_lines;
    } cases[] = {
        {"plain text from outside", "LocalQ", "joe@example.org", kPlain,
         {"X-To: joe@example.org", "From: ann.miller@example.net",
          "Subject: Minutes of the Tuesday meeting"}},
        {"multipart with a folded boundary, going outside", "RemoteQ", "partner@outside.example",
         kMultipart,
         {"X-To: partner@outside.example", "From: bob@translated.example",
          "Subject: Offer, as promised"}},
        {"header fields without a blank after the colon", "LocalQ", "kim@sister.example",
         kNoBlankAfterColon, {"X-To: kim@sister.example", "From: kim@sister.example"}},
    };
    std::vector<std::pair<std::string, std::string>> queued;
    for (const auto& c : cases) {
        std::string m = inst.queue(c.queue, c.to, c.eml);
        queued.emplace_back(m, read_raw(m + ".MSG"));
    }
    inst.claim();
    Finished r = inst.run();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [message, bytes] = queued[i];
        expect_given_back(message, bytes, cases[i].what);
        const std::string section = inst.section_of(message);
        for (const std::string& line : cases[i].log_lines)
            EXPECT_NE(section.find("\r\n" + line + "\r\n"), std::string::npos)
                << cases[i].what << ": " << line << "\n" << section;
        EXPECT_EQ(section.find("Not processing"), std::string::npos) << cases[i].what;
    }
    EXPECT_TRUE(file_exists(inst.program + "/VARNHOLT.SEM"));
    EXPECT_TRUE(inst.work_files().empty()) << "work files are deleted after every message";
}

TEST(EngineQueuePassRun, RecipientFromAnotherFieldOrTheHeaderLines) {
    Installation inst;
    // The host's own recipient line is then an ordinary header line.
    inst.set("General", "RecipientAddressField", " X-Envelope-To: ");
    struct Case {
        const char* what;
        std::string eml;
        std::string log_line;
    } cases[] = {
        {"the configured field", "X-Envelope-To: kim@sister.example\nFrom: a@example.org\n\nb\n",
         "X-To: kim@sister.example"},
        {"a Received line's for <...>",
         "Received: from a by b for <lee@example.org>; Tue\nTo: x@outside.example\n"
         "From: a@example.org\n\nb\n",
         "To: lee@example.org"},
        {"the To line", "From: a@example.org\nTo: Max Power <max@mail.example.org>\n\nb\n",
         "To: max@mail.example.org"},
    };
    std::vector<std::pair<std::string, std::string>> queued;
    for (const auto& c : cases) {
        std::string m = inst.queue("LocalQ", "host-recipient@example.org", c.eml);
        queued.emplace_back(m, read_raw(m + ".MSG"));
    }
    inst.claim();
    inst.run();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expect_given_back(queued[i].first, queued[i].second, cases[i].what);
        const std::string section = inst.section_of(queued[i].first);
        EXPECT_NE(section.find("\r\n" + cases[i].log_line + "\r\n"), std::string::npos)
            << cases[i].what << "\n" << visible(section);
        EXPECT_EQ(section.find("host-recipient"), std::string::npos) << cases[i].what;
    }
}

TEST(EngineQueuePassRun, SkipPathsGiveTheMessageBackUnchanged) {
    Installation inst;
    // The installation's own mail sender signs with the key of the program directory.
    auto key = platform::ownmail::load_or_create_key(inst.program);
    ASSERT_TRUE(key.ok()) << key.error().text;
    const std::string id = "<20240305101500.4711@example.org>";
    const std::string date = "Tue, 05 Mar 2024 10:15:00 +0100";
    const std::string own_header = "From: Varnholt <varnholt@example.org>\nSubject: warning\n"
                                   "Date: " + date + "\nMessage-ID: " + id +
                                   "\nX-Originator: Varnholt\n";
    const std::string foreign =
        platform::ownmail::proof_line(testing::MessageBench::own_mail_key(100), id, date);
    struct Case {
        const char* what;
        std::string eml;
        bool given_back_unchanged;  // else scanned
        std::string log_line;
    } cases[] = {
        // A message that ends inside its header has an empty body: its header is read as any.
        {"header that never ends", "From: a@outside.example\nSubject: cut off\n", false,
         "No attachments in this EMail."},
        // One unstructured body, scanned as a mail reader would show it.
        {"multipart without a boundary",
         "From: a@outside.example\nContent-Type: multipart/mixed;\n\tcharset=x\n\nbody\n", false,
         "Scanning attachments now..."},
        {"own mail with a valid proof",
         own_header + platform::ownmail::proof_line(key.value(), id, date) + "\n\nbody\n", true,
         "Not checking as mail originated from Varnholt!"},
        {"own-mail marker alone", own_header + "\nbody\n", false,
         "Own-mail marker without a valid proof"},
        {"proof made under another key", own_header + foreign + "\n\nbody\n", false,
         "Own-mail marker without a valid proof"},
    };
    std::vector<std::pair<std::string, std::string>> queued;
    for (const auto& c : cases) {
        std::string m = inst.queue("LocalQ", "joe@example.org", c.eml);
        queued.emplace_back(m, read_raw(m + ".MSG"));
    }
    inst.claim();
    const std::string empty_first = "\r\nX-QLRcpt-To: joe@example.org\r\n\r\nbody\r\n";
    const std::string broken = inst.claimed_raw("QL90", empty_first);
    inst.run();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [message, bytes] = queued[i];
        expect_given_back(message, bytes, cases[i].what);
        const std::string section = inst.section_of(message);
        const bool not_processing =
            section.find("\r\nNot processing " + message + ".MS_.\r\n") != std::string::npos;
        EXPECT_EQ(not_processing, cases[i].given_back_unchanged)
            << cases[i].what << "\n" << section;
        if (!cases[i].log_line.empty()) {
            EXPECT_NE(section.find("\r\n" + cases[i].log_line), std::string::npos)
                << cases[i].what << "\n" << section;
        }
    }
    expect_given_back(broken, empty_first, "empty first line");
    EXPECT_NE(inst.section_of(broken).find("Not processing " + broken + ".MS_."),
              std::string::npos);
}

// The end states as the pipeline's stages set them: a phrase of the content rules with the
// quarantine action, a sender on DeleteMailFromUsers, and a mailbox message whose attachment no
// antivirus engine can scan (given back as it was).
TEST(EngineQueuePassRun, EndStatesAsThePipelineSetsThem) {
    enum class Trigger { QuarantinePhrase, DeletedSender, UnscannableMailbox };
    struct Case {
        const char* what;
        Trigger trigger;
        std::optional<std::string> qdir;  // QuarantineDirectory; nothing: not set
        enum { Quarantined, Deleted, GivenBack } end;
        std::string log_line;
    } cases[] = {
        {"quarantined", Trigger::QuarantinePhrase, "Q", Case::Quarantined,
         "Saving Original message in Q-Dir as "},
        {"quarantined beside a file of that name", Trigger::QuarantinePhrase, "Q-full",
         Case::Quarantined, "Saving Original message in Q-Dir as "},
        {"quarantined beside a directory of that name", Trigger::QuarantinePhrase, "Q-blocked",
         Case::Quarantined, "Saving Original message in Q-Dir as "},
        {"no quarantine directory set", Trigger::QuarantinePhrase, std::nullopt, Case::GivenBack,
         ""},
        {"quarantine directory missing", Trigger::QuarantinePhrase, "missing", Case::GivenBack,
         ""},
        {"deleted", Trigger::DeletedSender, std::nullopt, Case::Deleted, ""},
        {"not scanned in a mailbox", Trigger::UnscannableMailbox, std::nullopt, Case::GivenBack,
         ".MS_ is given back unscanned: the antivirus engine "},
    };
    for (const auto& c : cases) {
        Installation inst;
        const std::string qdir = inst.root / (c.qdir ? *c.qdir : "unset");
        if (c.qdir && *c.qdir != "missing") fs::create_directories(qdir);
        if (c.qdir) inst.set("General", "QuarantineDirectory", qdir);
        const bool mailbox = c.trigger == Trigger::UnscannableMailbox;
        const std::string m =
            inst.queue("LocalQ", "joe@example.org", mailbox ? kMultipart : kPlain);
        const std::string bytes = read_raw(m + ".MSG");
        const std::string name = fs::path(m).filename().string();
        const std::string taken = qdir + "/" + name + ".MSG";
        // A quarantine file is never replaced: the message takes the next free name.
        const bool name_taken = c.qdir == std::optional<std::string>("Q-full") ||
                                c.qdir == std::optional<std::string>("Q-blocked");
        const std::string target = name_taken ? qdir + "/" + name + "-2.MSG" : taken;
        switch (c.trigger) {
        case Trigger::QuarantinePhrase:
            inst.set("General", "ContentControlEnabled", "1");
            write_raw(inst.program + "/phrases.txt", "Tuesday,1,0,0\r\n");
            break;
        case Trigger::DeletedSender:
            inst.set("General", "DeleteMailFromUsers", "ann.miller@example.net");
            break;
        case Trigger::UnscannableMailbox: fs::remove_all(inst.program + "/AVPLITE"); break;
        }
        if (c.qdir == std::optional<std::string>("Q-full")) write_raw(taken, "older copy");
        if (c.qdir == std::optional<std::string>("Q-blocked")) fs::create_directories(taken + "/x");
        if (mailbox) {
            inst.run_mailbox(inst.local_q);
        } else {
            inst.claim();
            inst.run();
        }

        switch (c.end) {
        case Case::Quarantined:
            EXPECT_EQ(visible(read_raw(target)), visible(bytes)) << c.what;
            EXPECT_FALSE(file_exists(m + ".MS_") || file_exists(m + ".MSG")) << c.what;
            EXPECT_FALSE(file_exists(m + ".LCK")) << c.what;
            EXPECT_NE(inst.report().find(c.log_line + target + ".\r\n"), std::string::npos)
                << c.what;
            if (c.qdir == std::optional<std::string>("Q-full")) {
                EXPECT_EQ(read_raw(taken), "older copy") << c.what;
            }
            break;
        case Case::Deleted:
            EXPECT_FALSE(file_exists(m + ".MS_") || file_exists(m + ".MSG")) << c.what;
            EXPECT_FALSE(file_exists(m + ".LCK")) << c.what;
            break;
        case Case::GivenBack: expect_given_back(m, bytes, c.what); break;
        }
        if (!c.log_line.empty()) {
            EXPECT_NE(inst.report().find(c.log_line), std::string::npos) << c.what;
        }
        EXPECT_TRUE(file_exists(inst.program + "/VARNHOLT.SEM")) << c.what;
        EXPECT_TRUE(inst.work_files().empty()) << c.what;
    }
}

TEST(EngineQueuePassRun, StopSemaphoreLeavesTheRestOfTheDirectoryClaimed) {
    Installation inst;
    const std::string second = inst.queue("LocalQ", "joe@example.org", kPlain);
    const std::string bytes = read_raw(second + ".MSG");
    inst.claim();
    // QL0 sorts before QL1 and is taken first.
    BlockingMessage first(inst.local_q + "/QL0.MS_", "From: a@example.org\r\n\r\nbody\r\n");
    write_raw(inst.local_q + "/QL0.LCK", "");

    auto engine = inst.start();
    ASSERT_TRUE(first.wait_for_reader());
    write_raw(inst.program + "/EXITSCAN.SEM", "");
    first.release();
    Finished r = engine.wait();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    EXPECT_TRUE(file_exists(inst.local_q + "/QL0.MSG")) << "the message in hand is finished";
    EXPECT_FALSE(file_exists(inst.local_q + "/QL0.LCK"));
    expect_left_claimed(second, bytes, "the next message");
    EXPECT_TRUE(file_exists(inst.program + "/VARNHOLT.SEM"));
    EXPECT_EQ(inst.report().find("Processing " + second), std::string::npos);
}

// LF-ended lines as CR LF, as the host writes a queue file.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A run stopped after a message left its claimed state and before its lock file went leaves the
// lock file's second name (.VHE) beside it; the next run deletes the lock file when it is still
// the file that name links and the message is no longer claimed, and the second name always.
TEST(EngineQueuePassRun, ALockFileAStoppedRunLeftIsDeletedByTheNext) {
    enum class Left { GivenBack, Gone, NewLock, StillClaimed };
    struct Case {
        const char* what;
        Left left;
        bool lock_deleted;
    } cases[] = {
        {"stopped after the give-back", Left::GivenBack, true},
        {"stopped after the quarantine move or the delete", Left::Gone, true},
        {"a lock file made anew since, for a new claim of the name", Left::NewLock, false},
        {"stopped before the message ended: it ends in this run", Left::StillClaimed, true},
    };
    for (const auto& c : cases) {
        Installation inst;
        const std::string m = inst.local_q + "/QL7";
        write_raw(m + ".LCK", "");
        ASSERT_EQ(::link((m + ".LCK").c_str(), (m + ".VHE").c_str()), 0) << c.what;
        switch (c.left) {
        case Left::GivenBack: write_raw(m + ".MSG", crlf(kPlain)); break;
        case Left::Gone: break;
        case Left::NewLock:
            write_raw(m + ".MSG", crlf(kPlain));
            fs::remove(m + ".LCK");
            write_raw(m + ".LCK", "");
            break;
        case Left::StillClaimed:
            write_raw(m + ".MS_", "X-QLRcpt-To: joe@example.org\r\n" + crlf(kPlain));
            break;
        }
        inst.run();
        EXPECT_EQ(file_exists(m + ".LCK"), !c.lock_deleted) << c.what;
        EXPECT_FALSE(file_exists(m + ".VHE")) << c.what;
        EXPECT_FALSE(file_exists(m + ".MS_")) << c.what;
        const bool recovered = c.left == Left::GivenBack || c.left == Left::Gone;
        const std::string line = "Removed " + m + ".LCK, which an earlier run left unfinished.";
        EXPECT_EQ(inst.report().find(line) != std::string::npos, recovered)
            << c.what << "\n" << inst.report();
    }
}

// A run killed once the message was given back and before its lock file went leaves the lock
// file and its second name beside the message; the next run deletes both. A mailbox's files
// get no second name, and a file of that extension in a mailbox is the user's.
TEST(EngineQueuePassRun, ARunKilledBeforeTheLockFileWentLeavesItToTheNext) {
    Installation inst;
    const std::string m = inst.queue("LocalQ", "joe@example.org", kPlain);
    inst.claim();
    auto killed = inst.start({{"VARNHOLT_TEST_KILL_BEFORE_LOCK_RELEASE", "1"}});
    ASSERT_TRUE(killed.started());
    const Finished k = killed.wait();
    EXPECT_EQ(k.exit_code, 128 + SIGKILL) << k.out << k.err;
    EXPECT_TRUE(file_exists(m + ".MSG"));
    EXPECT_TRUE(file_exists(m + ".LCK"));
    EXPECT_TRUE(file_exists(m + ".VHE"));

    inst.run();
    EXPECT_FALSE(file_exists(m + ".LCK"));
    EXPECT_FALSE(file_exists(m + ".VHE"));
    EXPECT_NE(inst.report().find("Removed " + m + ".LCK, which an earlier run left unfinished."),
              std::string::npos)
        << inst.report();

    const std::string mailbox = inst.root / "mailbox";
    std::filesystem::create_directories(mailbox);
    write_raw(mailbox + "/QL1.MSG", "X-QLRcpt-To: joe@example.org\r\n" + crlf(kPlain));
    write_raw(mailbox + "/holiday.vhe", "the user's");
    inst.run_mailbox(mailbox);
    EXPECT_EQ(read_raw(mailbox + "/holiday.vhe"), "the user's");
    EXPECT_TRUE(file_exists(mailbox + "/QL1.MSG"));
    EXPECT_FALSE(file_exists(mailbox + "/QL1.VHE"));
}

// Everything a descriptor's file holds now, from its start.
std::string read_descriptor(int fd) {
    std::string out;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, block, sizeof block, at);
        if (n <= 0) return out;
        out.append(block, static_cast<std::size_t>(n));
        at += n;
    }
}

// A report log with what differs from one pass to another made equal: the installation's
// directory, the times of the "Processing" lines and of the antivirus engine's report, and the
// digits of work-file names.
std::string comparable_log(const std::string& log, const std::string& root) {
    std::string out;
    for (std::size_t at = 0, next; at < log.size(); at = next) {
        next = log.find(root, at);
        if (next == std::string::npos) next = log.size();
        out.append(log, at, next - at);
        if (next < log.size()) {
            out += "<root>";
            next += root.size();
        }
    }
    out = std::regex_replace(out, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} "
                                             "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\r\n"),
                             "<time>\r\n");
    out = std::regex_replace(out, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"),
                             "<time>");
    return std::regex_replace(out, std::regex("/TEMP/[0-9]+\\."), "/TEMP/<digits>.");
}

// The report log flushed (deleted, as the console's flush does), rotated (renamed to .OLD, as the
// start-up size limit does) or replaced while the engine waits inside a pass, between the lines
// of one message: every line after it lands whole in the file the path names then, none in the
// file the engine wrote before, and the two together read as the log of an undisturbed pass.
TEST(EngineQueuePassRun, ReportLogContinuedAfterItWasFlushedMidPass) {
    const std::string kLeftByAnother = "a line another program left without its end";
    struct Case {
        const char* what;
        std::function<void(const std::string& log)> change;  // none: the undisturbed pass
        std::string in_front;  // what the new log holds before the engine's next line
    } cases[] = {
        {"undisturbed", nullptr, ""},
        {"flushed", [](const std::string& log) { ASSERT_TRUE(platform::remove_file(log)); }, ""},
        {"rotated",
         [](const std::string& log) { ASSERT_TRUE(platform::move_replace(log, log + ".OLD")); },
         ""},
        {"replaced",
         [&](const std::string& log) {
             write_raw(log + ".new", kLeftByAnother);
             fs::rename(log + ".new", log);
         },
         kLeftByAnother + "\r\n"},
    };
    std::string undisturbed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        const std::string log = inst.program + "/REPORT.LOG";
        // Messages with an attachment have the antivirus engine append its report to the log;
        // the one the engine waits in is read once, as it is a FIFO.
        inst.claimed_raw("QL1", crlf(kMultipart));
        BlockingMessage held(inst.local_q + "/QL2.MS_",
                             "From: a@example.org\r\nTo: joe@example.org\r\n\r\nbody\r\n");
        write_raw(inst.local_q + "/QL2.LCK", "");
        inst.claimed_raw("QL3", crlf(kMultipart));
        inst.claimed_raw("QL4", crlf(kPlain));

        auto engine = inst.start();
        ASSERT_TRUE(held.wait_for_reader()) << "the engine never opened the second message";
        // The log as the engine left it when it began the second message, and that file.
        const std::string before = read_raw(log);
        const int before_fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(before_fd, 0);
        if (c.change) c.change(log);
        held.release();
        (void)inst.finished(std::move(engine));
        const std::string written_before = read_descriptor(before_fd);
        ::close(before_fd);
        const std::string after = read_raw(log);

        EXPECT_TRUE(before.ends_with("Processing " + inst.local_q + "/QL2.MSG\r\n\r\n"))
            << visible(before);
        for (const char* name : {"QL1", "QL2", "QL3", "QL4"})
            EXPECT_TRUE(file_exists(inst.local_q + "/" + name + ".MSG")) << name;
        std::string whole = after;
        if (c.change) {
            EXPECT_EQ(visible(written_before), visible(before))
                << "lines were written into the file the path no longer names";
            if (std::string_view(c.what) == "rotated") {
                EXPECT_EQ(visible(read_raw(log + ".OLD")), visible(before));
            }
            ASSERT_TRUE(after.starts_with(c.in_front)) << visible(after);
            whole = before + after.substr(c.in_front.size());
        }
        for (std::size_t lf = whole.find('\n'); lf != std::string::npos; lf = whole.find('\n', lf + 1))
            ASSERT_TRUE(lf > 0 && whole[lf - 1] == '\r') << "a line without its CR LF:\n" << visible(whole);
        const std::string comparable = comparable_log(whole, inst.root.path());
        if (!c.change) {
            undisturbed = comparable;
            EXPECT_NE(comparable.find("Return Code from AV is"), std::string::npos) << visible(comparable);
            continue;
        }
        EXPECT_EQ(visible(comparable), visible(undisturbed));
    }
}

// A downloader stand-in that records the files it was started with, then waits to be ended.
void install_fake_downloader(const std::string& program) {
    const std::string path = program + "/download.exe";
    write_raw(path,
              "#!/bin/sh\n"
              "dir=$(dirname \"$0\")\n"
              "echo $$ > \"$dir/download.pid\"\n"
              "ls -l /proc/$$/fd > \"$dir/download.fds.tmp\"\n"
              "mv \"$dir/download.fds.tmp\" \"$dir/download.fds\"\n"
              "exec sleep 30\n");
    fs::permissions(path, fs::perms::owner_all);
}

bool wait_for_file(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!file_exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(EngineQueuePassRun, UrgentUpdateKicksTheTrayAndStartsTheDownloader) {
    struct Case {
        const char* what;
        const char* run_download;  // nullptr: no key
        bool downloader_present;
        bool started;
        std::string log_line;
    } cases[] = {
        {"downloader started", nullptr, true, true, "URGENT UPDATE Kick-in: Executing "},
        {"RunDownload 0", "0", true, false, ""},
        {"downloader missing", "1", false, false, "Update Kick failed.  Unable to find "},
    };
    for (const auto& c : cases) {
        Installation inst;
        ::setenv("XDG_RUNTIME_DIR", inst.runtime.c_str(), 1);
        auto listener = platform::messages::Listener::open();
        ASSERT_TRUE(listener.ok()) << listener.error().text;
        if (c.downloader_present) install_fake_downloader(inst.program);
        if (c.run_download) inst.set("General", "RunDownload", c.run_download);
        fs::create_directories(inst.root / "logs");
        inst.set("Config", "LogFilePath", inst.root / "logs");
        const std::string m = inst.queue("LocalQ", "joe@example.org",
                                         "From: admin@example.org\n"
                                         "Subject: urgent update now\n\nx\n");
        const std::string bytes = read_raw(m + ".MSG");
        inst.claim();
        inst.run();

        expect_given_back(m, bytes, c.what);
        std::optional<std::string> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(got = listener->receive()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(got.value_or("none"), "UM_UPDATENOW") << c.what;
        EXPECT_NE(read_raw(inst.root / "logs/download.log")
                      .find(": URGENT UPDATE Message. Kicking in auto updater\r\n"),
                  std::string::npos)
            << c.what;
        const std::string downloader = inst.program + "/download.exe";
        if (!c.log_line.empty()) {
            EXPECT_NE(inst.report().find(c.log_line + downloader + "\r\n"), std::string::npos)
                << c.what << "\n" << inst.report();
        }
        if (!c.started) {
            EXPECT_EQ(inst.report().find("URGENT UPDATE Kick-in"), std::string::npos) << c.what;
            EXPECT_FALSE(file_exists(inst.program + "/download.pid")) << c.what;
            continue;
        }
        ASSERT_TRUE(wait_for_file(inst.program + "/download.fds")) << c.what;
        const std::string fds = read_raw(inst.program + "/download.fds");
        EXPECT_EQ(fds.find("VARNHOLT.LCK"), std::string::npos) << fds;
        EXPECT_EQ(fds.find(".MS"), std::string::npos) << fds;
        // The downloader outlives the engine; the next engine still gets the lock.
        const std::string next = inst.queue("LocalQ", "joe@example.org", kPlain);
        inst.claim();
        inst.run();
        EXPECT_TRUE(file_exists(next + ".MSG")) << "the next engine ran its pass";
        pid_t pid = std::stoi(read_raw(inst.program + "/download.pid"));
        ::kill(pid, SIGTERM);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace engine
