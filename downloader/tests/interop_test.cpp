// The FTP and HTTP runs against real servers started on 127.0.0.1 by the test itself: an FTP
// server (python3-pyftpdlib), a SOCKS 5 server (microsocks) and an HTTP proxy with basic
// authentication (tinyproxy).
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "downloader/tests/program_dir.h"
#include "platform/net/tests/real_servers.h"
#include "platform/net/tests/scripted_http_server.h"

namespace downloader::testing {
namespace {

using namespace net::testing;

const std::string kA = "first update file\n";
// 200000 bytes, so the resume case can leave a partial file of 100000 bytes.
const std::string kB(200000, 'b');

// An FTP root holding the update set in /pub.
struct FtpRoot {
    // The directory and the files written below are removed along with the FtpRoot.
    QTemporaryDir dir;
    FtpRoot() {
        QDir(dir.path()).mkpath("pub");
        write_file(dir.filePath("pub/a.dat").toStdString(), kA);
        write_file(dir.filePath("pub/b.dat").toStdString(), kB);
    }
};

// These credentials match the ones the FTP server below is started with.
void use_ftp(ProgramDir& p, quint16 port) { p.use_ftp(port, "updater", "ftp-secret"); }

// Sets the proxy keys for FTP, using the given logon type and port.
void use_proxy(ProgramDir& p, const char* logon_type, quint16 proxy_port) {
    p.set("Config", "Connectviaproxy", "1");
    p.set("FTP", "ProxyLogonType", logon_type);
    p.set("FTP", "FTPProxyUserName", "unused");
    p.set("FTP", "FTPProxyserver", "127.0.0.1");
    p.set("FTP", "FTPProxyport", std::to_string(proxy_port));
}

TEST(RealServers, FtpRunsFetchAndResume) {
    FtpRoot root;
    auto ftp = start_ftp_server(root.dir.path(), "updater", "ftp-secret");
    // Each start_* result converts to true on success; otherwise error().text explains why the
    // server could not start.
    ASSERT_TRUE(ftp) << ftp.error().text;
    auto socks = start_socks5_server("socks-user", "socks-secret");
    ASSERT_TRUE(socks) << socks.error().text;
    const quint16 ftp_port = ftp.value()->port();
    const quint16 socks_port = socks.value()->port();

    struct Case {
        const char* name;
        std::function<void(ProgramDir&)> setup;
        bool resumes;
    } cases[] = {
        {"direct (active)", [&](ProgramDir& p) { use_ftp(p, ftp_port); }, false},
        {"passive", [&](ProgramDir& p) { use_ftp(p, ftp_port); use_proxy(p, "3", 1); }, false},
        {"passive, resuming a half-fetched file",
         [&](ProgramDir& p) {
             use_ftp(p, ftp_port);
             use_proxy(p, "3", 1);
             // With Currentver equal to the fetched version and 100000 of b.dat's 200000 bytes
             // already in Temp, the run is expected to log the resume line and finish the file.
             p.set("Config", "Currentver", kFetchedVersion);
             write_file(p.temp() + "/b.dat", kB.substr(0, kB.size() / 2));
         },
         true},
        {"SOCKS 5",
         [&](ProgramDir& p) {
             use_ftp(p, ftp_port);
             use_proxy(p, "4", socks_port);
             p.set("FTP", "SocksVersion", "5");
             p.set("FTP", "SocksUserName", "socks-user");
             p.set("FTP", "SocksPassword", "socks-secret");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDir p;
        c.setup(p);
        RunResult r = p.run();
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_EQ(read_file(p.temp() + "/a.dat"), kA) << p.log_text() << ftp.value()->output().toStdString();
        EXPECT_EQ(read_file(p.temp() + "/b.dat"), kB) << p.log_text();
        const auto log = p.log_lines();
        EXPECT_TRUE(contains_line(log, "Downloaded 2 files.Terminating session...")) << p.log_text();
        // The resume line must appear in the resuming case and in no other.
        EXPECT_EQ(contains_line(log, "Local version matches remote version. Resuming download..."),
                  c.resumes);
        EXPECT_TRUE(file_exists(p.path("download.sem")));
        EXPECT_EQ(p.get("Config", "Lastver"), kFetchedVersion);
        // "secret" is part of all three passwords, so this one search covers each of them.
        EXPECT_EQ(p.log_text().find("secret"), std::string::npos);
    }
    // After any failure the FTP server's output is printed once, not once per case.
    if (HasFailure()) ADD_FAILURE() << ftp.value()->output().toStdString();
}

TEST(RealServers, HttpRunThroughAnAuthenticatingProxy) {
    ScriptedHttpServer origin;
    ASSERT_TRUE(origin.listen());
    origin.route("/update/dirlist.txt", {200, "OK", "a.dat 18\nb.dat 200000\n", {}, -1, false});
    origin.route("/files/a.dat", {200, "OK", QByteArray::fromStdString(kA), {}, -1, false});
    origin.route("/files/b.dat", {200, "OK", QByteArray::fromStdString(kB), {}, -1, false});
    auto proxy = start_http_proxy("proxy-user", "proxy-secret");
    ASSERT_TRUE(proxy) << proxy.error().text;

    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
    // Shared by the good and the bad run; only the proxy password differs.
    auto use_proxy = [&](ProgramDir& d, const std::string& password) {
        d.use_http(base + "/update", base + "/files");
        d.set("Config", "Connectviaproxy", "1");
        d.set("HTTP", "HTTPProxyserver", "127.0.0.1");
        d.set("HTTP", "HTTPProxyport", std::to_string(proxy.value()->port()));
        d.set("HTTP", "HTTPProxyUserName", "proxy-user");
        d.set("HTTP", "HTTPProxyPassword", password);
    };

    ProgramDir p;
    use_proxy(p, "proxy-secret");
    RunResult r = p.run();
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(read_file(p.temp() + "/a.dat"), kA) << p.log_text() << proxy.value()->output().toStdString();
    EXPECT_EQ(read_file(p.temp() + "/b.dat"), kB);
    // The listing and both files each reach the origin exactly once, through the proxy.
    EXPECT_EQ(origin.requests().size(), 3);
    EXPECT_TRUE(file_exists(p.path("download.sem")));
    EXPECT_EQ(p.log_text().find("proxy-secret"), std::string::npos);

    // Wrong proxy credentials: a request error, nothing kept.
    ProgramDir q;
    // The proxy refuses the wrong password, so the run must end with one error, no filelist.lst
    // and an emptied Lastver.
    use_proxy(q, "wrong");
    ASSERT_TRUE(q.run().finished);
    EXPECT_EQ(starting_with(q.log_lines(), "Error Occured: ").size(), 1u) << q.log_text();
    EXPECT_FALSE(file_exists(q.path("filelist.lst")));
    EXPECT_EQ(q.get("Config", "Lastver"), "");
}

}  // namespace
}  // namespace downloader::testing
