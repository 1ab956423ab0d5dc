// The built engine over queues the host stand-in lays out, with the real antivirus engine of the
// build (libclamav with the EICAR signature; the test file is assembled at run time): infected
// attachments removed, quarantined and the message rebuilt; clean messages untouched; a message
// that cannot be scanned or rebuilt kept claimed.
#include <gtest/gtest.h>

#include <filesystem>

#include "pipeline_fixture.h"
#include "tnef_fixture.h"
#include "platform/files.h"
#include "platform/names.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::count_of;
using testing::eicar;
using testing::file_exists;
using testing::multipart_message;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

// A claimed message left for the next run: its bytes as they were, its lock file kept.
void expect_left_claimed(const std::string& message, const std::string& bytes) {
    EXPECT_TRUE(file_exists(message + ".MS_"));
    EXPECT_EQ(visible(read_raw(message + ".MS_")), visible(bytes));
    EXPECT_TRUE(file_exists(message + ".LCK"));
    EXPECT_FALSE(file_exists(message + ".MSG"));
}

// A message given back to the queue under its one queue name, no work file of it left beside.
void expect_given_back(const std::string& message) {
    EXPECT_TRUE(file_exists(message + ".MSG"));
    EXPECT_FALSE(file_exists(message + ".MS_"));
    EXPECT_FALSE(file_exists(message + ".LCK"));
    for (const auto& e : fs::directory_iterator(fs::path(message).parent_path()))
        EXPECT_FALSE(e.path().extension() == ".OUT") << e.path();
}

class PipelineRun : public testing::PipelineRuns {};

TEST_F(PipelineRun, InfectedAttachmentIsRemovedQuarantinedAndTheMessageRebuilt) {
    set("General", "QuarantineEveryFile", "1");
    // The administrator's warning, through the mail sender into the local queue, names the virus
    // as the antivirus engine's report gives it.
    install_mail_sender();
    warning_section("VirusWarningToAdmin", "Virus found");
    const std::string minutes = "Minutes of the meeting.\r\nSecond line\x01\xff\r\n";
    const std::string m =
        queue(multipart_message({{"minutes.doc", minutes}, {"eicar.com", eicar()}}));
    claim();
    const std::string claimed_bytes = read_raw(m + ".MS_");
    const std::int64_t claimed_time = 1700000000;
    ASSERT_TRUE(platform::set_modification_time(m + ".MS_", claimed_time).ok());
    pass();

    expect_given_back(m);
    const std::string rebuilt = read_raw(m + ".MSG");
    EXPECT_TRUE(rebuilt.starts_with("X-QLRcpt-To: joe@example.org\r\n")) << visible(rebuilt);
    EXPECT_EQ(rebuilt.find("eicar.com"), std::string::npos) << "no part header of the removed part";
    EXPECT_NE(rebuilt.find("\r\n--b1--\r\n"), std::string::npos) << "the closing boundary";
    EXPECT_EQ(leaf_parts(m + ".MSG"),
              (std::vector<std::string>{"The files are attached.", minutes}))
        << visible(rebuilt);
    EXPECT_EQ(platform::modification_time(m + ".MSG").value_or(0), claimed_time);

    const std::string section = section_of(m);
    EXPECT_NE(section.find("\r\n\xFE AVPDOS32.EXE scan of " + program + "/TEMP"), std::string::npos)
        << section;
    EXPECT_NE(section.find(".ATT\tinfected: EICAR-Test-File"), std::string::npos) << section;
    EXPECT_NE(section.find("\r\nReturn Code from AV is 4\r\n"), std::string::npos) << section;
    EXPECT_NE(section.find("\r\nNow scanning minutes.doc...\r\n"), std::string::npos);
    EXPECT_NE(section.find("\r\nMoving infected file eicar.com to Quarantine Directory.\r\n"),
              std::string::npos)
        << section;
    EXPECT_EQ(count_of(section, "\xFE AVPDOS32.EXE scan of "), 1u) << "re-scans write no report";
    // The whole work dir; then its halves (header and text, the two attachments), then each
    // file of the infected half; last, the rebuilt message.
    EXPECT_EQ(count_of(section, "Return Code from AV is "), 6u) << section;

    // The infected part as a file of its own, and the message as it came under a name of its own.
    std::vector<std::string> kept = names_in(quarantine);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1], fs::path(m).filename().string() + "_ORIGINAL.MSG");
    EXPECT_EQ(read_raw(quarantine + "/" + kept[1]), claimed_bytes);
    EXPECT_TRUE(kept[0].ends_with(".ATT")) << kept[0];
    EXPECT_EQ(read_raw(quarantine + "/" + kept[0]), eicar());
    EXPECT_NE(section.find("This file is saved as " + quarantine + "/" + kept[0] + ".\r\n"),
              std::string::npos);
    EXPECT_NE(section.find("Saving Original message in Q-Dir as " + quarantine + "/" + kept[1] +
                           ".\r\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(program + "/TEMP"));

    std::vector<std::string> warnings;
    for (const std::string& name : names_in(local_q))
        if (name != fs::path(m).filename().string() + ".MSG")
            warnings.push_back(read_raw(local_q + "/" + name));
    ASSERT_EQ(warnings.size(), 1u) << section;
    EXPECT_NE(warnings[0].find("Subject: Virus found"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("eicar.com"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("\"EICAR-Test-File.UNOFFICIAL\""), std::string::npos) << warnings[0];
}

TEST_F(PipelineRun, InfectedFileInsideATnefFileLeavesItAndTheRestStays) {
    const std::string winmail = testing::TnefWriter()
                                    .message("Minutes")
                                    .attachment("notes.txt", "meeting notes", "notes.txt")
                                    .attachment("eicar.com", eicar(), "eicar.com")
                                    .bytes();
    const std::string m = queue(
        "From: Carol <carol@elsewhere.example>\r\nSubject: Minutes\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nSee the attachments.\r\n"
        "--b1\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        testing::base64_lines(winmail) + "--b1--\r\n");
    claim();
    pass();
    expect_given_back(m);
    const auto parts = leaf_parts(m + ".MSG");
    ASSERT_EQ(parts.size(), 2u) << section_of(m);
    const std::string rebuilt = root / "winmail.dat";
    write_raw(rebuilt, parts[1]);
    // The TNEF decoder's own listing of what the rebuilt file holds.
    const std::string out = root / "listing";
    ASSERT_EQ(platform::run_and_wait({"/bin/sh", "-c", "tnef -t \"$0\" > \"$1\"", rebuilt, out}),
              0);
    const std::string listing = read_raw(out);
    EXPECT_NE(listing.find("notes.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("eicar.com"), std::string::npos) << listing;
    EXPECT_NE(section_of(m).find("\r\nMoving infected file eicar.com to Quarantine Directory.\r\n"),
              std::string::npos)
        << section_of(m);
}

TEST_F(PipelineRun, CleanMessagesComeBackByteIdentical) {
    struct Case {
        const char* what;
        std::string eml;
        const char* line;  // what the report says of the scan
    } cases[] = {
        {"clean attachment", multipart_message({{"report.pdf", "%PDF-1.4 not a virus"}}),
         "\r\nReturn Code from AV is 0\r\n"},
        {"single body that is an attachment",
         "From: a@elsewhere.example\r\nSubject: file\r\nContent-Type: application/zip; "
         "name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: "
         "attachment; filename=\"a.bin\"\r\n\r\n" + testing::base64_lines("binary bytes"),
         "\r\nReturn Code from AV is 0\r\n"},
        {"no attachment", "From: a@elsewhere.example\r\nSubject: hi\r\n\r\nHello\r\n",
         "\r\nNo attachments in this EMail.\r\n"},
    };
    std::vector<std::pair<std::string, std::string>> queued;
    for (const Case& c : cases) {
        const std::string m = queue(c.eml);
        queued.emplace_back(m, read_raw(m + ".MSG"));
    }
    claim();
    pass();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto& [m, bytes] = queued[i];
        expect_given_back(m);
        EXPECT_EQ(visible(read_raw(m + ".MSG")), visible(bytes));
        EXPECT_NE(section_of(m).find(cases[i].line), std::string::npos) << section_of(m);
    }
    EXPECT_TRUE(names_in(quarantine).empty());
}

TEST_F(PipelineRun, SingleInfectedAttachmentIsPinnedByTheSearchToo) {
    const std::string m = queue(multipart_message({{"eicar.com", eicar()}}));
    claim();
    pass();
    expect_given_back(m);
    EXPECT_EQ(leaf_parts(m + ".MSG"), std::vector<std::string>{"The files are attached."});
    const std::string section = section_of(m);
    EXPECT_EQ(count_of(section, "\xFE AVPDOS32.EXE scan of "), 1u) << section;
    // The header; the text and the attachment; each of these two; the rebuilt message.
    EXPECT_EQ(count_of(section, "Return Code from AV is "), 6u) << section;
    EXPECT_NE(section.find("\r\nNow scanning eicar.com...\r\n"), std::string::npos) << section;
    ASSERT_EQ(names_in(quarantine).size(), 1u);
    EXPECT_EQ(read_raw(quarantine + "/" + names_in(quarantine)[0]), eicar());
}

TEST_F(PipelineRun, DeleteModeLeavesTheInfectedFileToTheAntivirusEngine) {
    set("General", "Action", "1");
    const std::string m = queue(multipart_message({{"a.txt", "clean"}, {"eicar.com", eicar()}}));
    claim();
    pass();
    expect_given_back(m);
    EXPECT_EQ(leaf_parts(m + ".MSG"),
              (std::vector<std::string>{"The files are attached.", "clean"}));
    const std::string section = section_of(m);
    EXPECT_NE(section.find(".ATT\tdeleted: infected EICAR-Test-File"), std::string::npos)
        << section;
    EXPECT_NE(section.find("\r\nReturn Code from AV is 6\r\n"), std::string::npos) << section;
    EXPECT_TRUE(names_in(quarantine).empty()) << "nothing left to quarantine";
}

TEST_F(PipelineRun, MissingAntivirusEngineLeavesTheQueueClaimedAndEndsThePass) {
    fs::remove(program + "/AVPLITE/AVPDOS32.EXE");
    const std::string infected = queue(multipart_message({{"eicar.com", eicar()}}));
    const std::string plain = queue("From: a@elsewhere.example\r\nSubject: hi\r\n\r\nHello\r\n");
    const std::string remote = queue(multipart_message({{"a.txt", "clean"}}), "RemoteQ");
    claim();
    std::vector<std::string> bytes;
    for (const auto& m : {infected, plain, remote}) bytes.push_back(read_raw(m + ".MS_"));
    const auto first = pass();

    for (std::size_t i = 0; i < bytes.size(); ++i) {
        SCOPED_TRACE(i);
        expect_left_claimed(std::vector{infected, plain, remote}[i], bytes[i]);
    }
    const std::string section = section_of(infected);
    EXPECT_NE(section.find("\r\nUnable to start the antivirus engine " + program +
                           "/AVPLITE/AVPDOS32.EXE: No such file or directory\r\n"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find(infected + ".MS_ stays claimed for the next run: the antivirus "
                                      "engine " + program + "/AVPLITE/AVPDOS32.EXE could not be "
                                      "started: No such file or directory; the pass ends here.\r\n"),
              std::string::npos)
        << section;
    EXPECT_EQ(section.find("Scanning attachments now"), std::string::npos);
    EXPECT_NE(first.out.find("AVPDOS32.EXE: No such file or directory\n"), std::string::npos);
    EXPECT_EQ(report().find("Processing " + plain), std::string::npos);
    EXPECT_EQ(report().find("Processing Directory " + remote_q), std::string::npos);

    // The dispatcher's next start, with the antivirus engine back, finishes all three.
    install_antivirus();
    pass();
    for (const auto& m : {infected, plain, remote}) expect_given_back(m);
    EXPECT_EQ(leaf_parts(infected + ".MSG"),
              std::vector<std::string>{"The files are attached."});
}

TEST_F(PipelineRun, MailboxMessageThatCannotBeScannedGoesBackAsItWas) {
    fs::remove(program + "/AVPLITE/AVPDOS32.EXE");
    const std::string tree = root / "mailboxes";
    fs::create_directories(tree + "/joe");
    const std::string bytes = multipart_message({{"eicar.com", eicar()}});
    write_raw(tree + "/joe/QL1.MSG", bytes);
    write_raw(tree + "/joe/QL2.MSG", bytes);
    const auto r = run({tree}, "y");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const char* name : {"/joe/QL1", "/joe/QL2"}) {
        SCOPED_TRACE(name);
        const std::string m = tree + name;
        EXPECT_EQ(read_raw(m + ".MSG"), bytes);
        EXPECT_FALSE(file_exists(m + ".MS_"));
        EXPECT_NE(section_of(m).find("\r\nUnable to start the antivirus engine "),
                  std::string::npos)
            << section_of(m);
        EXPECT_NE(section_of(m).find("\r\n" + m + ".MS_ is given back unscanned: the antivirus "
                                     "engine "),
                  std::string::npos)
            << section_of(m);
    }
}

TEST_F(PipelineRun, RebuildThatCannotBeFinishedNeverGivesBackTheOriginalOfAChangedMessage) {
    struct Case {
        const char* what;
        std::string eml;
        bool left_claimed;       // else given back as it came
        std::string line;
    } cases[] = {
        {"output file cannot be made", multipart_message({{"eicar.com", eicar()}}), true,
         "\r\nUnable to open Output File! "},
        {"clean message asked to be rebuilt",
         multipart_message({{"a.txt", "clean"}}, "nozip: the figures"), false,
         " is given back as it came.\r\n"},
    };
    set("General", "QuarantineEveryFile", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(quarantine)) fs::remove_all(e.path());
        fs::remove(program + "/REPORT.LOG");
        const std::string m = queue(c.eml);
        const std::string next = queue(multipart_message({{"b.txt", "clean too"}}));
        claim();
        const std::string bytes = read_raw(m + ".MS_");
        const std::string next_bytes = read_raw(next + ".MS_");
        const std::string name = fs::path(m).filename().string();
        // A directory in the output file's place: no file can take it.
        const std::string blocked = local_q + "/" + platform::to_lower(name) + ".OUT";
        fs::create_directories(blocked);
        pass();

        if (c.left_claimed) {
            expect_left_claimed(m, bytes);
            EXPECT_NE(section_of(m).find(m + ".MS_ stays claimed for the next run: its removed "
                                             "parts are still in it.\r\n"),
                      std::string::npos)
                << section_of(m);
        } else {
            EXPECT_EQ(visible(read_raw(m + ".MSG")), visible(bytes));
            EXPECT_FALSE(file_exists(m + ".LCK"));
        }
        EXPECT_NE(section_of(m).find(c.line), std::string::npos) << section_of(m);
        EXPECT_TRUE(fs::is_directory(blocked));
        EXPECT_EQ(read_raw(next + ".MSG"), next_bytes) << "the pass goes on";
    }
}

}  // namespace
}  // namespace engine
