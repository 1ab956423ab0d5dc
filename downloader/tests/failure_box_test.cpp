// How a run of the built download.exe that fails ends: started by hand, with one box that quotes
// the log's line of what failed; started with "/a" (by the tray or the engine), in the log only.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <functional>

#include "downloader/tests/program_dir.h"
#include "platform/net/tests/scripted_http_server.h"

namespace downloader::testing {
namespace {

using net::testing::HttpAnswer;
using net::testing::ScriptedHttpServer;
using platform::qt::Icon;

const QByteArray kB(120, 'b');

// A port on loopback that nothing listens on: a connection there is refused.
int closed_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return 1;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

void use_http(ProgramDir& p, const std::string& base) {
    p.use_http(base + "/update", base + "/files");
}

// The first line of the log that says an error: what the box quotes.
std::string first_error(const std::vector<std::string>& log) {
    for (const std::string& line : log)
        if (line.rfind("Error", 0) == 0) return line;
    return {};
}

TEST(FailureBox, AManualRunThatFailsSaysWhatFailedAnAutomaticOneKeepsToTheLog) {
    ScriptedHttpServer web;
    ASSERT_TRUE(web.listen());
    const std::string base = "http://127.0.0.1:" + std::to_string(web.port());
    web.route("/update/dirlist.txt", {200, "OK", "b.dat 120\n", {}, -1, false});
    // Served whole, but shorter than the listing announces.
    web.route("/files/b.dat", {200, "OK", kB.left(60), {}, -1, false});
    web.route("/sound/update/dirlist.txt", {200, "OK", "b.dat 120\n", {}, -1, false});
    web.route("/sound/files/b.dat", {200, "OK", kB, {}, -1, false});
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());

    const struct {
        const char* name;
        std::function<void(ProgramDir&)> setup;
        bool fails;
        const char* title;
    } cases[] = {
        {"HTTP, a refused connection", [&](ProgramDir& p) { use_http(p, refused); }, true,
         "Varnholt HTTP Update"},
        {"HTTP, a short file", [&](ProgramDir& p) { use_http(p, base); }, true,
         "Varnholt HTTP Update"},
        {"FTP, a refused connection",
         [&](ProgramDir& p) {
             p.use_mode("1");
             p.set("Config", "FtpHost", "127.0.0.1");
             p.set("Config", "Ftpport", std::to_string(closed_port()));
         },
         true, "Varnholt FTP Update "},
        {"HTTP, a sound run", [&](ProgramDir& p) { use_http(p, base + "/sound"); }, false, ""},
    };
    for (const auto& c : cases) {
        for (const bool automatic : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (automatic ? ", /a" : ", by hand"));
            ProgramDir p;
            c.setup(p);
            const RunResult r = automatic ? p.run({"/a"}) : p.run();
            ASSERT_TRUE(r.finished) << r.output;
            EXPECT_EQ(r.exit_code, 0);
            const std::string line = first_error(p.log_lines());
            EXPECT_EQ(!line.empty(), c.fails) << p.log_text();
            EXPECT_EQ(file_exists(p.path("download.sem")), !c.fails);
            const auto boxes = p.boxes();
            if (!c.fails || automatic) {
                EXPECT_TRUE(boxes.empty()) << boxes.front().box.text;
                continue;
            }
            ASSERT_EQ(boxes.size(), 1u) << p.log_text();
            EXPECT_EQ(line.rfind("Error Occured: ", 0), 0u) << line;
            EXPECT_EQ(boxes[0].box.icon, Icon::Error);
            EXPECT_EQ(boxes[0].box.title, c.title);
            EXPECT_EQ(boxes[0].box.text, "The update download failed:\n" + line +
                                             "\n\nDownload.log holds the whole run.");
        }
    }
}

}  // namespace
}  // namespace downloader::testing
