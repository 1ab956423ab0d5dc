// HTTP runs of the built download.exe against the scripted HTTP server, direct and as a proxy.
#include <functional>
#include <gtest/gtest.h>

#include "downloader/tests/program_dir.h"
#include "platform/net/tests/scripted_http_server.h"

namespace downloader::testing {
namespace {

using net::testing::HttpAnswer;
using net::testing::ScriptedHttpServer;

// kA is 18 bytes including its newline and kB is 120 bytes, matching the sizes "a.dat 18" and
// "b.dat 120" that the listings give.
const QByteArray kA = "first update file\n";
const QByteArray kB(120, 'b');

// A 200 answer carrying the given body; every other field is left at the neutral values used
// throughout these tests.
HttpAnswer ok(const QByteArray& body) { return {200, "OK", body, {}, -1, false}; }
// The body is a small HTML page naming the reason, so a client that stored bodies without checking
// the status would leave HTML where a data file belongs.
HttpAnswer status(int code, const QByteArray& reason) {
    return {code, reason, "<HTML><BODY>" + reason + "</BODY></HTML>", {}, -1, false};
}

// Both the listing base (/update) and the file base (/files) point at this server's port, so the
// routes must sit below those two prefixes.
void use_http(ProgramDir& p, const ScriptedHttpServer& web) {
    const std::string base = "http://127.0.0.1:" + std::to_string(web.port());
    p.use_http(base + "/update", base + "/files");
}

// Both files are always served, but only the entries the listing names should be requested, so the
// listing text alone decides what a run fetches.
void serve_update_set(ScriptedHttpServer& web, const QByteArray& listing) {
    web.route("/update/dirlist.txt", ok(listing));
    web.route("/files/a.dat", ok(kA));
    web.route("/files/b.dat", ok(kB));
}

// Targets come back in arrival order, so comparisons also check the order of requests.
std::vector<std::string> targets(const ScriptedHttpServer& web) {
    std::vector<std::string> out;
    for (const auto& r : web.requests()) out.push_back(r.target.toStdString());
    return out;
}

TEST(HttpRun, FetchesTheListedFiles) {
    ScriptedHttpServer web;
    ASSERT_TRUE(web.listen());
    serve_update_set(web, "a.dat 18\nb.dat 120\n");
    ProgramDir p;
    use_http(p, web);
    RunResult r = p.run();
    ASSERT_TRUE(r.finished) << r.output;

    // The listing is requested first, then each file in the order the listing names them.
    EXPECT_EQ(targets(web), (std::vector<std::string>{"/update/dirlist.txt", "/files/a.dat",
                                                      "/files/b.dat"}));
    // Only the first request, the listing, is checked: a fixed user agent, and no authorization
    // header since no credentials are configured.
    const auto headers = web.requests().front().headers;
    EXPECT_EQ(headers.value("user-agent"), "Mozilla/3.0 (compatible)");
    EXPECT_FALSE(headers.contains("authorization"));
    EXPECT_EQ(read_file(p.temp() + "/a.dat"), kA.toStdString());
    EXPECT_EQ(read_file(p.temp() + "/b.dat"), kB.toStdString());
    const auto log = p.log_lines();
    EXPECT_EQ(log[1].rfind("Automatic HTTP-FTP Downloader Ver 1.0", 0), 0u);
    // Takes the log from its fourth line up to, but not including, the last one. This skips the
    // header lines and the session-end line, whose text is checked separately below by a substring
    // search.
    const std::vector<std::string> after_header(log.begin() + 3, log.end() - 1);
    EXPECT_EQ(after_header, (std::vector<std::string>{
                                "connecting to HTTP host <Direct connection>",
                                "Requested file name and size information...",
                                "Succesfully Downloaded file -a.dat",
                                "Succesfully Downloaded file -b.dat",
                                "Downloaded 2 files.Terminating session...",
                                std::string(70, '-'),
                            }));
    EXPECT_NE(log.back().find(" Terminating HTTP session"), std::string::npos);
    EXPECT_TRUE(file_exists(p.path("download.sem")));
    // Success leaves the semaphore file and keeps Lastver at the fetched version.
    EXPECT_EQ(p.get("Config", "Lastver"), kFetchedVersion);
}

// How dirlist.txt is read: entries end at any line end; a listing that names no file fails.
TEST(HttpRun, ListingRules) {
    struct Case {
        const char* name;
        QByteArray listing;
        std::vector<std::string> fetched;  // request targets after the listing
        std::vector<std::string> skipped;  // log lines of refused entries
    } cases[] = {
        {"LF ends, final LF", "a.dat 18\nb.dat 120\n", {"/files/a.dat", "/files/b.dat"}, {}},
        {"CR LF ends", "a.dat 18\r\nb.dat 120\r\n", {"/files/a.dat", "/files/b.dat"}, {}},
        {"a last line without its end", "b.dat 120\na.dat 18", {"/files/b.dat", "/files/a.dat"},
         {}},
        {"blanks and controls trimmed", "  b.dat  120 \t\n", {"/files/b.dat"}, {}},
        {"an HTML page lists nothing", "<html><body>\na.dat 18\n</body></html>\r", {}, {}},
        {"entries without a usable size",
         "a.dat\nb.dat 12x\nc.dat -4\nb.dat 120\n",
         {"/files/b.dat"},
         {"Skipped listed entry \"a.dat\": no size in bytes",
          "Skipped listed entry \"b.dat 12x\": no size in bytes",
          "Skipped listed entry \"c.dat -4\": no size in bytes"}},
        {"names that are paths",
         "../up.dat 4\n/etc/x 4\nsub/x.dat 4\n.. 4\na.dat 18\n",
         {"/files/a.dat"},
         {"Skipped listed name \"../up.dat 4\": not a plain file name",
          "Skipped listed name \"/etc/x 4\": not a plain file name",
          "Skipped listed name \"sub/x.dat 4\": not a plain file name",
          "Skipped listed name \".. 4\": not a plain file name"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer web;
        ASSERT_TRUE(web.listen());
        serve_update_set(web, c.listing);
        ProgramDir p;
        use_http(p, web);
        ASSERT_TRUE(p.run().finished);
        auto got = targets(web);
        ASSERT_FALSE(got.empty());
        // Drops the listing request so that only file requests are compared; the assert above
        // keeps erase off an empty vector.
        got.erase(got.begin());
        EXPECT_EQ(got, c.fetched);
        EXPECT_EQ(starting_with(p.log_lines(), "Skipped"), c.skipped);
        // When nothing was fetched, the run must end on exactly one listing error, empty Lastver
        // and no semaphore. The HTML-page case reaches this without any Skipped line.
        if (c.fetched.empty()) {
            EXPECT_EQ(starting_with(p.log_lines(), "Error Occured: Listing").size(), 1u)
                << p.log_text();
            EXPECT_EQ(p.get("Config", "Lastver"), "");
            EXPECT_FALSE(file_exists(p.path("download.sem")));
        }
        // Temp lies directly under dir, so "../up.dat" resolved against Temp would land at
        // dir/up.dat; this checks that no such file was written.
        EXPECT_FALSE(file_exists(p.dir() + "/up.dat"));
    }
}

// Only status 200 counts: an error page is never stored or handed on, and a file already there
// stays intact.
TEST(HttpRun, ErrorStatusesEndTheRunAndKeepWhatWasThere) {
    struct Case {
        const char* name;
        std::function<void(ScriptedHttpServer&)> setup;
        std::string error_line;
    } cases[] = {
        {"404 for dirlist.txt",
         [](ScriptedHttpServer& w) { w.route("/update/dirlist.txt", status(404, "Not Found")); },
         "Error Occured: HTTP status 404 Not Found for http://127.0.0.1:*/update/dirlist.txt"},
        {"404 for a file",
         [](ScriptedHttpServer& w) { w.route("/files/b.dat", status(404, "Not Found")); },
         "Error Occured: HTTP status 404 Not Found for http://127.0.0.1:*/files/b.dat"},
        {"500 for a file",
         [](ScriptedHttpServer& w) { w.route("/files/b.dat", status(500, "Internal Server Error")); },
         "Error Occured: HTTP status 500 Internal Server Error for http://127.0.0.1:*/files/b.dat"},
        {"a file cut short",
         [](ScriptedHttpServer& w) {
             // The 120-byte body is sent only up to byte 50. The resulting error text is not
             // fixed, so the case matches any text after the "Error Occured: " prefix.
             HttpAnswer cut = ok(kB);
             cut.dropAfter = 50;
             w.route("/files/b.dat", cut);
         },
         "Error Occured: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer web;
        ASSERT_TRUE(web.listen());
        serve_update_set(web, "a.dat 18\nb.dat 120\n");
        // Runs after serve_update_set, so the case's route is registered after the default one for
        // the same target.
        c.setup(web);
        ProgramDir p;
        use_http(p, web);
        // Files from an earlier run that must survive the failure unchanged.
        write_file(p.temp() + "/b.dat", "older b");
        write_file(p.path("filelist.lst"), "older listing");
        ASSERT_TRUE(p.run().finished);

        const auto errors = starting_with(p.log_lines(), "Error Occured: ");
        ASSERT_EQ(errors.size(), 1u) << p.log_text();
        // The '*' stands for the part that varies, such as the port. The prefix must start the
        // line and the suffix must end it; for "Error Occured: *" the suffix is empty, so any
        // ending matches.
        const std::string prefix = c.error_line.substr(0, c.error_line.find('*'));
        const std::string suffix = c.error_line.substr(c.error_line.find('*') + 1);
        EXPECT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
        EXPECT_EQ(errors[0].substr(errors[0].size() - suffix.size()), suffix) << errors[0];
        EXPECT_FALSE(contains_line(p.log_lines(), "Succesfully Downloaded file -b.dat"));
        EXPECT_EQ(read_file(p.temp() + "/b.dat"), "older b");
        EXPECT_FALSE(file_exists(p.temp() + "/b.dat.part"));
        EXPECT_FALSE(file_exists(p.path("download.sem")));
        EXPECT_EQ(p.get("Config", "Lastver"), "");
        // Lastupdate must be absent, not merely empty.
        EXPECT_FALSE(p.get("Config", "Lastupdate"));
        // Currentver keeps the older version written before the run.
        EXPECT_EQ(p.get("Config", "Currentver"), kOlderVersion);
    }
}

TEST(HttpRun, ThroughAProxyWithCredentials) {
    ScriptedHttpServer proxy;
    ASSERT_TRUE(proxy.listen());
    proxy.requireProxyLogin("proxy-user", "proxy-secret");
    // The proxy serves the site itself: the requests name the site in full.
    serve_update_set(proxy, "a.dat 18\n");
    ProgramDir p;
    // The site's host name is only ever sent to the proxy, so the file arriving proves the request
    // went through the proxy.
    p.use_http("http://updates.example.test/update", "http://updates.example.test/files");
    p.set("Config", "Connectviaproxy", "1");
    p.set("HTTP", "HTTPProxyserver", "127.0.0.1");
    p.set("HTTP", "HTTPProxyport", std::to_string(proxy.port()));
    p.set("HTTP", "HTTPProxyUserName", "proxy-user");
    p.set("HTTP", "HTTPProxyPassword", "proxy-secret");
    RunResult r = p.run();
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(read_file(p.temp() + "/a.dat"), kA.toStdString()) << p.log_text();
    EXPECT_TRUE(contains_line(p.log_lines(), "connecting to proxy server 127.0.0.1"));
    // The proxy password must never be written into the log.
    EXPECT_EQ(p.log_text().find("proxy-secret"), std::string::npos);
    ASSERT_FALSE(proxy.requests().isEmpty());
    // Requests through a proxy carry the full URL as their target, not just the path.
    EXPECT_EQ(proxy.requests().back().target, "http://updates.example.test/files/a.dat");
}

}  // namespace
}  // namespace downloader::testing
