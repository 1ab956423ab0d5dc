// The update state each kind of run end leaves: Lastupdate, Lastver, Currentver, download.sem.
#include <QRegularExpression>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "downloader/tests/program_dir.h"
#include "platform/net/tests/scripted_ftp_server.h"
#include "platform/net/tests/scripted_http_server.h"

namespace downloader::testing {
namespace {

namespace fs = std::filesystem;
using net::testing::HttpAnswer;
using net::testing::ScriptedFtpServer;
using net::testing::ScriptedHttpServer;

// Both servers exist and listen in every case, even though a case uses at most one of them.
struct Peers {
    ScriptedFtpServer ftp;
    ScriptedHttpServer web;
};

// An update set of a single 4-byte file in /pub.
void ftp_run(ProgramDir& p, Peers& peers) {
    peers.ftp.setLogin("u", "p");
    peers.ftp.setDirectory("/pub");
    peers.ftp.addFile("a.dat", "aaaa");
    p.use_ftp(peers.ftp.port(), "u", "p");
}

// The listing and the file sit at the server root, so one base serves as both host and source.
void http_run(ProgramDir& p, Peers& peers) {
    peers.web.route("/dirlist.txt", {200, "OK", "a.dat 4\n", {}, -1, false});
    peers.web.route("/a.dat", {200, "OK", "aaaa", {}, -1, false});
    const std::string base = "http://127.0.0.1:" + std::to_string(peers.web.port());
    p.use_http(base, base);
}

// Mode "3" copies from a directory inside the program directory; no server is involved.
void copy_run(ProgramDir& p, Peers&) {
    fs::create_directory(p.path("share"));
    write_file(p.path("share/a.dat"), "aaaa");
    p.use_mode("3");
    p.set("Config", "SourceUNCPath", p.path("share"));
}

struct Outcome {
    bool lastupdate;
    // Optional, so that an empty Lastver and a missing one count as different outcomes.
    std::optional<std::string> lastver;
    bool semaphore;
    std::string currentver;
};

struct Case {
    const char* run_end;
    std::function<void(ProgramDir&, Peers&)> setup;
    Outcome expected;
};

const std::string kFetched = kFetchedVersion;
const std::string kOlder = kOlderVersion;
// Far after the control connection is up on a busy machine, and before the request timeout.
constexpr int kShortWatchdogMs = 5000;

TEST(Outcome, EachRunEndLeavesItsUpdateState) {
    // The table shows a split on failure. Failing FTP replies, the empty listing, NLST 550 and the
    // FTP watchdog leave Currentver at the fetched version. A dropped FTP connection and the
    // failing HTTP runs keep the older version.
    const Case cases[] = {
        {"FTP, files fetched", ftp_run, {true, kFetched, true, kOlder}},
        {"FTP, nothing to fetch",
         [](ProgramDir& p, Peers& s) { ftp_run(p, s); write_file(p.temp() + "/a.dat", "aaaa"); },
         {true, kFetched, false, kOlder}},
        // A listing that names no file is no update set: the run fails as on a failing reply.
        {"FTP, empty listing",
         [](ProgramDir& p, Peers& s) { ftp_run(p, s); s.ftp.setListing(""); },
         {false, "", false, kFetched}},
        {"FTP, NLST answered 550",
         [](ProgramDir& p, Peers& s) { ftp_run(p, s); s.ftp.script("NLST", "550 No files found"); },
         {false, "", false, kFetched}},
        {"FTP, failing reply",
         [](ProgramDir& p, Peers& s) { ftp_run(p, s); s.ftp.script("TYPE", "451 Local error"); },
         {false, "", false, kFetched}},
        {"FTP, connection dropped by the server",
         [](ProgramDir& p, Peers& s) { ftp_run(p, s); s.ftp.dropOn("SIZE"); },
         {false, "", false, kOlder}},
        {"FTP, watchdog with the control connection open",
         [](ProgramDir& p, Peers& s) {
             ftp_run(p, s);
             // An empty reply with -1 makes SIZE hang, so the short watchdog ends the run.
             s.ftp.script("SIZE", "", -1);  // never answered
             p.set_watchdog_ms(kShortWatchdogMs);
         },
         {false, "", false, kFetched}},
        {"HTTP, files fetched", http_run, {true, kFetched, true, kOlder}},
        {"HTTP, nothing to fetch",
         [](ProgramDir& p, Peers& s) { http_run(p, s); write_file(p.dest() + "/a.dat", "aaaa"); },
         {true, kFetched, false, kOlder}},
        {"HTTP, request error",
         [](ProgramDir& p, Peers& s) {
             http_run(p, s);
             // Port 1 has no listener here, so the listing request fails.
             p.set("Config", "HTTPHost", "http://127.0.0.1:1");
         },
         {false, "", false, kOlder}},
        {"HTTP, watchdog",
         [](ProgramDir& p, Peers& s) {
             http_run(p, s);
             // Replaces the file route with the same answer but the last flag set, and pairs it
             // with the short watchdog, for a case the table expects to fail.
             s.web.route("/a.dat", {200, "OK", "aaaa", {}, -1, true});
             p.set_watchdog_ms(kShortWatchdogMs);
         },
         {false, "", false, kOlder}},
        // A whole copied set is announced as a fetched one is.
        {"copy, all copied", copy_run, {true, "", true, kOlder}},
        {"copy, nothing to copy",
         [](ProgramDir& p, Peers& s) { copy_run(p, s); write_file(p.temp() + "/a.dat", "aaaa"); },
         {false, kFetched, false, kOlder}},
        {"copy, watchdog after the copies", 
         [](ProgramDir& p, Peers& s) {
             copy_run(p, s);
             // Far after the copies of one small file, and far before the finisher.
             p.set_watchdog_ms(10000);
             // With the finisher delayed to 40000 ms, the 10000 ms watchdog fires between the
             // copies and the finisher.
             p.set_env("VARNHOLT_DOWNLOAD_FINISHER_MS", "40000");
         },
         {true, "", true, kOlder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run_end);
        Peers peers;
        ASSERT_TRUE(peers.ftp.listen());
        ASSERT_TRUE(peers.web.listen());
        ProgramDir p;
        c.setup(p, peers);
        RunResult r = p.run();
        ASSERT_TRUE(r.finished) << r.output;
        const Outcome& e = c.expected;
        const auto lastupdate = p.get("Config", "Lastupdate");
        EXPECT_EQ(lastupdate.has_value(), e.lastupdate) << p.log_text();
        if (lastupdate) {
            // Lastupdate must have the form two-digit day, three-letter month, four-digit year,
            // two spaces, then a one- or two-digit hour, minutes and AM or PM.
            EXPECT_TRUE(QRegularExpression("^\\d\\d-[A-Z][a-z]{2}-\\d{4}  \\d{1,2}:\\d\\d [AP]M$")
                            .match(QString::fromStdString(*lastupdate)).hasMatch())
                << *lastupdate;
        }
        // Compares optionals, so a missing Lastver fails where "" is expected.
        EXPECT_EQ(p.get("Config", "Lastver"), e.lastver) << p.log_text();
        EXPECT_EQ(file_exists(p.path("download.sem")), e.semaphore) << p.log_text();
        EXPECT_EQ(p.get("Config", "Currentver"), e.currentver) << p.log_text();
    }
}

// The watchdog's lines, and the abort that the control connection's end reports.
TEST(Outcome, WatchdogLogsAndAbortsTheFtpSession) {
    Peers peers;
    ASSERT_TRUE(peers.ftp.listen());
    ProgramDir p;
    ftp_run(p, peers);
    peers.ftp.script("SIZE", "", -1);
    p.set_watchdog_ms(kShortWatchdogMs);
    ASSERT_TRUE(p.run().finished);
    const auto log = p.log_lines();
    ASSERT_GE(log.size(), 4u);
    // Takes the last four log lines: the timeout line, the abort error, the separator and the
    // session-end line.
    const std::vector<std::string> tail(log.end() - 4, log.end());
    EXPECT_EQ(tail[0], "Ftp session timed out...") << p.log_text();
    EXPECT_EQ(tail[1], "Error : User Aborted");
    EXPECT_EQ(tail[2], std::string(70, '-'));
    EXPECT_NE(tail[3].find(" Terminating FTP session"), std::string::npos) << tail[3];
}

}  // namespace
}  // namespace downloader::testing
