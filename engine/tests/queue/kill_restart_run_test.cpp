// The built engine killed with SIGKILL at seeded random moments over a queue of varied messages
// (clean, infected, forbidden attachments, nested multiparts, an infected text part) and started
// again until a pass ends with nothing claimed: the end must be the one an uninterrupted pass
// over the same queue gives. Every message delivered once with the same parts, or quarantined;
// no infected or forbidden part delivered; no quarantine file replaced; every warning the
// uninterrupted pass sends sent exactly once, and no other; nothing of the engine's left behind
// (work files, warning journals, rebuilt files, lock files).
//
// The assertions hold wherever a kill falls: the moments only choose which states are met.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "neighbours/mailsender/tests/mail_reader.h"
#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::base64_lines;
using testing::read_raw;
using testing::write_raw;

// Messages of the campaign: 100, or VARNHOLT_KILL_MESSAGES (up to 999) for a longer one (300
// with 90 kills meets about as many states as the field saw).
int message_count() {
    const char* wanted = std::getenv("VARNHOLT_KILL_MESSAGES");
    const int n = wanted ? std::atoi(wanted) : 0;
    return n > 0 && n < 1000 ? n : 100;
}
const int kMessages = message_count();
const int kKills = kMessages * 3 / 10;
// What one pass over the whole queue is given: far more than it takes on a loaded machine (three
// seconds a message under load), growing with the queue, so that only a hang runs into it.
const std::chrono::seconds kPassLimit{std::max(900, 15 * kMessages)};
constexpr unsigned kSeed = 20261216;
constexpr std::string_view kMarker = "FAKE-VIRUS:";
constexpr std::string_view kForbidden = "WScript.Echo";
// The disclaimer that mail to the outside recipient gets.
constexpr std::string_view kDisclaimer = "Checked by the campaign's gateway.";

// One MIME part: its header lines (without the blank line) and its body.
std::string part(const std::string& header, const std::string& body) {
    return header + "\r\n\r\n" + body;
}
std::string text(const std::string& words) {
    return part("Content-Type: text/plain", words + "\r\n");
}
std::string file(const std::string& name, const std::string& bytes) {
    return part("Content-Type: application/octet-stream; name=\"" + name +
                    "\"\r\nContent-Transfer-Encoding: base64\r\n"
                    "Content-Disposition: attachment; filename=\"" + name + "\"",
                base64_lines(bytes));
}
std::string multipart(const std::string& subtype, const std::string& boundary,
                      const std::vector<std::string>& parts) {
    std::string body;
    for (const std::string& p : parts) body += "--" + boundary + "\r\n" + p;
    return part("Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"",
                body + "--" + boundary + "--\r\n");
}

// The tag every message carries in its subject, and its warnings in their text.
std::string tag_of(int i) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "K%03dX", i);
    return tag;
}

// Message i of the queue: its kind follows i. Three in ten are infected (one of them in its text
// part or beside a forbidden attachment), one and a half in ten carry a forbidden attachment.
std::string queued_message(int i) {
    const std::string tag = tag_of(i);
    const std::string n = std::to_string(i);
    const std::string virus = std::string(kMarker) + "Worm" + n;
    const std::string script = std::string(kForbidden) + " " + n;
    std::string body;
    switch (i % 10) {
    case 0:
        body = multipart("mixed", "b" + n, {text("Clean " + n), file("a" + n + ".txt", "clean " + n),
                                            file("b" + n + ".pdf", "%PDF " + n)});
        break;
    case 2:
        body = multipart("mixed", "b" + n, {text("Infected " + n), file("ok" + n + ".txt", "ok " + n),
                                            file("bad" + n + ".exe", "MZ " + virus)});
        break;
    case 3: body = multipart("mixed", "b" + n, {text("One " + n), file("one" + n + ".txt", n)}); break;
    case 4:
        body = multipart("mixed", "b" + n, {text("Script " + n), file("run" + n + ".vbs", script),
                                            file("notes" + n + ".txt", "notes " + n)});
        break;
    case 6:
    case 7:
        // Nested: an alternative text, a clean file, an inner mixed part with a file of its own,
        // infected in one of the two.
        body = multipart(
            "mixed", "outer" + n,
            {multipart("alternative", "alt" + n,
                       {text("Nested " + n), part("Content-Type: text/html", "<p>Nested</p>\r\n")}),
             file("plan" + n + ".doc", "plan " + n),
             multipart("mixed", "inner" + n,
                       {file("inner" + n + ".bin", i % 10 == 6 ? "inner " + virus : "inner " + n)})});
        break;
    case 9:
        // An infected text part takes the message into the quarantine directory; the others have
        // a forbidden and an infected attachment at once.
        body = i % 20 == 9
                   ? multipart("mixed", "b" + n, {text("Text " + virus), file("c" + n + ".txt", "c")})
                   : multipart("mixed", "b" + n,
                               {text("Both " + n), file("x" + n + ".vbs", script),
                                file("y" + n + ".com", "MZ " + virus), file("z" + n + ".txt", "z")});
        break;
    default: body = text("Plain " + n);  // no attachment
    }
    return "From: Sender " + n + " <sender" + n + "@elsewhere.example>\r\nTo: joe@example.org\r\n"
           "Subject: Message " + tag + "\r\nMessage-ID: <" + tag + "@elsewhere.example>\r\n"
           "MIME-Version: 1.0\r\n" + body;
}

// Every other message goes to a recipient outside the local domains, and gets the disclaimer.
std::string recipient_of(int i) { return i % 2 ? "joe@outside.example" : "joe@example.org"; }

// What the queue, the quarantine directory and the delivered mails show after the runs.
struct Outcome {
    // Per message tag: the leaf parts of each delivered copy of it.
    std::map<std::string, std::vector<std::vector<std::string>>> delivered;
    // Per message tag: the disclaimers in each delivered copy of it.
    std::map<std::string, std::vector<std::size_t>> disclaimers;
    // Per infected part's bytes: its files in the quarantine directory.
    std::map<std::string, int> quarantined_parts;
    std::set<std::string> quarantined_whole;  // tags of the messages quarantined whole
    // "<section> <recipient> <tag>" of each warning sent, with how often it was sent.
    std::map<std::string, int> warnings;
};

class KillRestart : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        install_fake("[Fake]\r\nCode=0\r\nInfectedCode=4\r\n");
        warning_sections({"VirusWarningToSender", "VirusWarningToAdmin",
                          "AttachmentRemovedWarningToAdmin", "AttachmentRemovedWarningToSender",
                          "AttachmentRemovedWarningToRecipient"});
        set("General", "AttachmentsNotAllowed", "*.VBS");
        set("General", "DisclaimerEnabled", "1");
        write_raw(program + "/Disclaim.txt", std::string(kDisclaimer) + "\r\n");
        // Killed engines leave their children (the antivirus engine, the mail sender) to us:
        // each is waited for before the next start, so no two runs overlap.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // Queues and claims the messages; returns the claimed files and their lock files' bytes.
    std::map<std::string, std::string> lay_out_queue() {
        for (int i = 0; i < kMessages; ++i) queue(queued_message(i), "LocalQ", recipient_of(i));
        claim();
        return queue_files();
    }
    std::map<std::string, std::string> queue_files() {
        std::map<std::string, std::string> files;
        for (const std::string& name : names_in(local_q))
            files[name] = read_raw(local_q + "/" + name);
        return files;
    }
    // The queue, the quarantine directory and the report log as they were.
    void restore(const std::map<std::string, std::string>& files) {
        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(quarantine)) fs::remove_all(e.path());
        for (const auto& [name, bytes] : files) write_raw(local_q + "/" + name, bytes);
        fs::remove(program + "/REPORT.LOG");
    }

    std::size_t claimed_left() {
        std::size_t n = 0;
        for (const std::string& name : names_in(local_q)) n += name.ends_with(".MS_");
        return n;
    }

    // Waits for every orphaned child of a killed engine (a mail sender, a scan of one message's
    // files), as long as only a hang would make them.
    static void reap_orphans() {
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        for (;;) {
            const pid_t r = ::waitpid(-1, nullptr, WNOHANG);
            if (r < 0 && errno == ECHILD) return;
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "a child of the engine did not end";
                return;
            }
            if (r <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Every quarantine file met before is still there with its bytes; the new ones join.
    void expect_quarantine_kept(std::map<std::string, std::string>& seen) {
        for (const auto& [name, bytes] : seen)
            EXPECT_EQ(read_raw(quarantine + "/" + name), bytes) << name << " was replaced";
        for (const std::string& name : names_in(quarantine))
            seen.emplace(name, read_raw(quarantine + "/" + name));
    }

    // One run to its end; a pass over the whole queue is given far more than it takes.
    void pass_to_end() {
        testing::EngineProcess engine(program, {}, "", {});
        ASSERT_TRUE(engine.started());
        const auto finished = engine.wait(kPassLimit);
        ASSERT_EQ(finished.exit_code, 0) << finished.out << finished.err;
        reap_orphans();
    }

    Outcome outcome() {
        Outcome o;
        static const std::regex tag("K[0-9]{3}X");
        std::vector<std::string> originals, tags;
        for (const std::string& name : names_in(local_q)) {
            if (!name.ends_with(".MSG")) continue;
            const std::string path = local_q + "/" + name;
            const std::string bytes = read_raw(path);
            const std::size_t end = bytes.find("\r\n");
            const auto mail = testing_mail::parse(bytes.substr(end + 2));
            const std::string subject = testing_mail::field(mail, "Subject").value_or("");
            std::smatch found;
            if (!testing_mail::field(mail, "X-Originator")) {
                EXPECT_TRUE(std::regex_search(subject, found, tag)) << subject;
                originals.push_back(path);
                tags.push_back(found.str());
                o.disclaimers[found.str()].push_back(testing::count_of(bytes, kDisclaimer));
                continue;
            }
            const std::string recipient = bytes.substr(13, end - 13);  // behind "X-QLRcpt-To: "
            EXPECT_TRUE(std::regex_search(mail.body, found, tag)) << mail.body;
            ++o.warnings[subject + " " + recipient + " " + found.str()];
        }
        const auto parts = decoded(originals);
        for (std::size_t i = 0; i < originals.size(); ++i) {
            for (const std::string& p : parts[i]) {
                EXPECT_EQ(p.find(kMarker), std::string::npos) << originals[i] << " delivers a virus";
                EXPECT_EQ(p.find(kForbidden), std::string::npos)
                    << originals[i] << " delivers a forbidden attachment";
            }
            o.delivered[tags[i]].push_back(parts[i]);
        }
        for (const std::string& name : names_in(quarantine)) {
            const std::string bytes = read_raw(quarantine + "/" + name);
            std::smatch found;
            if (bytes.starts_with("X-QLRcpt-To: ")) {
                if (std::regex_search(bytes, found, tag)) o.quarantined_whole.insert(found.str());
            } else {
                ++o.quarantined_parts[bytes];
            }
        }
        return o;
    }

    // The decoded payloads of each message file's leaf parts, as python3's email package reads
    // them (tests/mime_parts.py, all files in one process).
    std::vector<std::vector<std::string>> decoded(const std::vector<std::string>& files) {
        const std::string out = root / ("decoded-" + std::to_string(++decodings_));
        std::vector<std::string> argv{
            "/usr/bin/python3", "-c",
            "import sys\nsys.path.insert(0, sys.argv[1])\nimport mime_parts\n"
            "for i in range(2, len(sys.argv), 2):\n    mime_parts.main(sys.argv[i], sys.argv[i + 1])\n",
            std::string(VARNHOLT_SOURCE_DIR) + "/engine/tests"};
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string dir = out + "/" + std::to_string(i);
            fs::create_directories(dir);
            argv.push_back(files[i]);
            argv.push_back(dir);
        }
        std::string error;
        EXPECT_EQ(platform::run_and_wait(argv, {}, &error), 0) << error;
        std::vector<std::vector<std::string>> parts(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string dir = out + "/" + std::to_string(i);
            for (int n = 0; fs::exists(dir + "/" + std::to_string(n) + ".bin"); ++n)
                parts[i].push_back(read_raw(dir + "/" + std::to_string(n) + ".bin"));
        }
        return parts;
    }

private:
    int decodings_ = 0;
};

TEST_F(KillRestart, KilledAnywhereEachMessageEndsAsAnUninterruptedPassEndsIt) {
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    const auto laid_out = lay_out_queue();

    // The uninterrupted pass: the outcome to meet, and the scale of the kill moments.
    const auto started = Clock::now();
    pass_to_end();
    const auto whole_pass = Clock::now() - started;
    RecordProperty("uninterrupted_pass_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(whole_pass).count()));
    ASSERT_EQ(claimed_left(), 0u) << report();
    const Outcome expected = outcome();
    ASSERT_EQ(expected.delivered.size() + expected.quarantined_whole.size(),
              static_cast<std::size_t>(kMessages))
        << report();
    ASSERT_FALSE(expected.quarantined_whole.empty());
    ASSERT_FALSE(expected.warnings.empty());
    for (const auto& [warning, times] : expected.warnings) EXPECT_EQ(times, 1) << warning;
    restore(laid_out);

    // Kills within the first fifteenth of a whole pass's time: the kills together cover about
    // as much of the queue as one pass, so they fall all over it.
    std::mt19937 random(kSeed);
    const auto longest = std::max<long>(
        20, std::chrono::duration_cast<std::chrono::milliseconds>(whole_pass).count() / 15);
    std::uniform_int_distribution<long> moment(0, longest);
    std::map<std::string, std::string> quarantine_seen;
    int killed = 0;
    for (int k = 0; k < kKills && claimed_left() > 0; ++k) {
        const long after = moment(random);
        SCOPED_TRACE("kill " + std::to_string(k) + " after " + std::to_string(after) + " ms");
        testing::EngineProcess engine(program, {}, "", {});
        ASSERT_TRUE(engine.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        // Killed unless it ended already.
        killed += engine.wait(std::chrono::seconds(0)).exit_code == -1;
        reap_orphans();
        expect_quarantine_kept(quarantine_seen);
    }
    // Then runs to their end until nothing is claimed.
    for (int run = 0; run < 3 && claimed_left() > 0; ++run) {
        pass_to_end();
        expect_quarantine_kept(quarantine_seen);
    }
    ASSERT_EQ(claimed_left(), 0u) << report();
    EXPECT_GT(killed, 0);

    const Outcome got = outcome();
    for (int i = 0; i < kMessages; ++i) {
        const std::string tag = tag_of(i);
        SCOPED_TRACE(tag);
        EXPECT_EQ(got.quarantined_whole.count(tag), expected.quarantined_whole.count(tag));
        const auto found = got.delivered.find(tag);
        const auto wanted = expected.delivered.find(tag);
        if (wanted == expected.delivered.end()) {
            EXPECT_TRUE(found == got.delivered.end()) << "a quarantined message was delivered";
            continue;
        }
        ASSERT_TRUE(found != got.delivered.end()) << "lost";
        EXPECT_EQ(found->second, wanted->second) << "delivered once, with the parts of the "
                                                    "uninterrupted pass";
        // Once in each text part for the outside recipient (its plain and its HTML form in an
        // alternative), never for the local one.
        const std::vector<std::size_t>& disclaimers = expected.disclaimers.at(tag);
        ASSERT_EQ(disclaimers.size(), 1u);
        EXPECT_EQ(disclaimers[0] > 0, i % 2 == 1) << disclaimers[0];
        const auto got_disclaimers = got.disclaimers.find(tag);
        ASSERT_TRUE(got_disclaimers != got.disclaimers.end());
        EXPECT_EQ(got_disclaimers->second, disclaimers)
            << "the disclaimers of the uninterrupted pass";
    }
    // Each infected part the uninterrupted pass kept is kept once, and nothing else.
    for (const auto& [bytes, times] : expected.quarantined_parts) EXPECT_EQ(times, 1) << bytes;
    EXPECT_EQ(got.quarantined_parts, expected.quarantined_parts) << "one file per infected part";
    // Exactly once each, and none the uninterrupted pass does not send.
    std::size_t sent = 0;
    for (const auto& [warning, times] : expected.warnings) {
        const auto found = got.warnings.find(warning);
        EXPECT_EQ(found == got.warnings.end() ? 0 : found->second, 1) << warning;
    }
    for (const auto& [warning, times] : got.warnings) {
        EXPECT_TRUE(expected.warnings.count(warning)) << "not owed: " << warning;
        sent += static_cast<std::size_t>(times);
    }
    RecordProperty("warnings_sent", std::to_string(sent));
    RecordProperty("kills", std::to_string(killed));
    // Nothing leaked: the queue holds only given-back messages, the work directory nothing.
    for (const std::string& name : names_in(local_q))
        EXPECT_TRUE(name.ends_with(".MSG")) << name << " left in the queue";
    for (const std::string& name : names_in(program + "/TEMP"))
        EXPECT_TRUE(false) << name << " left in the work directory";
}

}  // namespace
}  // namespace engine
