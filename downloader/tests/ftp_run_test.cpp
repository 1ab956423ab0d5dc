// FTP runs of the built download.exe against the scripted FTP, FTP proxy and SOCKS peers.
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

#include "downloader/tests/program_dir.h"
#include "platform/net/tests/scripted_ftp_server.h"
#include "platform/net/tests/scripted_socks_server.h"

namespace downloader::testing {
namespace {

using net::testing::ScriptedFtpServer;
using net::testing::ScriptedSocksServer;

constexpr const char* kUser = "updater";
constexpr const char* kPassword = "s3cret-pass";
constexpr const char* kSite = "ftp.example.test";
const QByteArray kA = "first update file\n";
const QByteArray kB(3000, 'b');

// Command lines with the data-connection arguments that change from run to run blanked.
std::vector<std::string> normalized(const QStringList& commands) {
    std::vector<std::string> out;
    for (QString c : commands) {
        c.replace(QRegularExpression("^PORT .*"), "PORT *");
        out.push_back(c.toStdString());
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// The FTP keys of a direct run against `port`.
void use_ftp(ProgramDir& p, quint16 port, const std::string& host = "127.0.0.1") {
    p.use_ftp(port, kUser, kPassword, host);
}

void use_proxy(ProgramDir& p, const char* logon_type, quint16 proxy_port) {
    p.set("Config", "Connectviaproxy", "1");
    p.set("FTP", "ProxyLogonType", logon_type);
    p.set("FTP", "FTPProxyserver", "127.0.0.1");
    p.set("FTP", "FTPProxyport", std::to_string(proxy_port));
    // The proxy's own login is tested for presence only and never sent.
    p.set("FTP", "FTPProxyUserName", "proxy-own-user");
    p.set("FTP", "FTPProxyPassword", "proxy-own-secret");
}

// Starts the FTP server serving the update set; false when it cannot listen.
bool serve_update_set(ScriptedFtpServer& ftp) {
    if (!ftp.listen()) return false;
    ftp.setLogin(kUser, kPassword);
    ftp.setDirectory("/pub");
    ftp.addFile("a.dat", kA);
    ftp.addFile("B.DAT", kB);
    return true;
}

// The peers of a table case beside its program directory: the FTP server with the update set
// and a SOCKS server.
struct CasePeers {
    ScriptedFtpServer ftp;
    ScriptedSocksServer socks;
    ProgramDir p;
    bool listen() { return serve_update_set(ftp) && socks.listen(); }
};

const std::vector<std::string> kFetchActive = {
    "CWD /pub",  "PORT *",      "NLST", "TYPE I", "SIZE B.DAT", "SIZE a.dat",
    "PORT *",    "RETR B.DAT",  "PORT *", "RETR a.dat", "QUIT"};
const std::vector<std::string> kFetchPassive = {
    "CWD /pub", "PASV",       "NLST", "TYPE I", "SIZE B.DAT", "SIZE a.dat",
    "PASV",     "RETR B.DAT", "PASV", "RETR a.dat", "QUIT"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LogonCase {
    const char* name;
    // Sets up the keys and the peers of the logon type.
    std::function<void(ProgramDir&, ScriptedFtpServer&, ScriptedSocksServer&)> setup;
    const char* connecting_line;
    std::vector<std::string> commands;  // as the FTP server records them
    // SOCKS logons: the CONNECT of the control connection.
    std::optional<net::testing::SocksRequest> socks;
};

TEST(FtpRun, EachLogonTypeFetchesTheUpdateSet) {
    const std::string login_user = std::string("USER ") + kUser;
    const std::string login_pass = std::string("PASS ") + kPassword;
    const LogonCase cases[] = {
        {"direct",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) { use_ftp(p, f.port()); },
         "Connecting to ftp host <Direct Connection>...",
         concat({login_user, login_pass}, kFetchActive),
         std::nullopt},
        {"passive (type 3)",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             use_ftp(p, f.port());
             use_proxy(p, "3", 1);
         },
         "Connecting to ftp host <Passive Mode Enabled>...",
         concat({login_user, login_pass}, kFetchPassive),
         std::nullopt},
        {"user@site proxy (type 1)",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.setLogon(ScriptedFtpServer::Logon::UserAtSite, kSite);
             use_ftp(p, 21, kSite);
             use_proxy(p, "1", f.port());
         },
         "Connecting to proxy server 127.0.0.1 <Logon Type: user@hostname>...",
         concat({login_user + "@" + kSite, login_pass}, kFetchActive),
         std::nullopt},
        {"user@site:port proxy (type 1, AddPortToHost)",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.setLogon(ScriptedFtpServer::Logon::UserAtSite, QString(kSite) + ":2121");
             use_ftp(p, 2121, kSite);
             use_proxy(p, "1", f.port());
             p.set("Config", "AddPortToHost", "1");
         },
         "Connecting to proxy server 127.0.0.1 <Logon Type: user@hostname>...",
         concat({login_user + "@" + kSite + ":2121", login_pass}, kFetchActive),
         std::nullopt},
        {"Open Site proxy (type 2)",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.setLogon(ScriptedFtpServer::Logon::OpenSite, kSite);
             use_ftp(p, 21, kSite);
             use_proxy(p, "2", f.port());
         },
         "Connecting to proxy server 127.0.0.1 <Logon Type: Open Site>...",
         concat({login_user, std::string("OPEN ") + kSite, login_user, login_pass}, kFetchActive),
         std::nullopt},
        {"SOCKS 5 with the default SOCKS login (type 4)",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer& s) {
             s.requireLogin("anonymous", "kelpturn");
             s.mapHost(kSite, QHostAddress::LocalHost);
             use_ftp(p, f.port(), kSite);
             use_proxy(p, "4", s.port());
             p.set("FTP", "SocksVersion", "5");
         },
         "Connecting to ftp host <Socks Mode Enabled>...",
         concat({login_user, login_pass}, kFetchPassive),
         net::testing::SocksRequest{5, true, kSite, 0, "anonymous", "kelpturn", {0, 2}}},
        {"SOCKS 5 with the SOCKS login of the settings",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer& s) {
             s.requireLogin("socks-user", "socks-secret");
             s.mapHost(kSite, QHostAddress::LocalHost);
             use_ftp(p, f.port(), kSite);
             use_proxy(p, "4", s.port());
             p.set("FTP", "SocksVersion", "5");
             p.set("FTP", "SocksUserName", "socks-user");
             p.set("FTP", "SocksPassword", "socks-secret");
         },
         "Connecting to ftp host <Socks Mode Enabled>...",
         concat({login_user, login_pass}, kFetchPassive),
         net::testing::SocksRequest{5, true, kSite, 0, "socks-user", "socks-secret", {0, 2}}},
        {"SOCKS 4A",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer& s) {
             s.mapHost(kSite, QHostAddress::LocalHost);
             use_ftp(p, f.port(), kSite);
             use_proxy(p, "4", s.port());
             p.set("FTP", "SocksVersion", "4A");
         },
         "Connecting to ftp host <Socks Mode Enabled>...",
         concat({login_user, login_pass}, kFetchPassive),
         net::testing::SocksRequest{4, true, kSite, 0, "anonymous", "", {}}},
        {"SOCKS 4",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer& s) {
             use_ftp(p, f.port(), "127.0.0.1");
             use_proxy(p, "4", s.port());
             p.set("FTP", "SocksVersion", "4");
         },
         "Connecting to ftp host <Socks Mode Enabled>...",
         concat({login_user, login_pass}, kFetchPassive),
         net::testing::SocksRequest{4, false, "127.0.0.1", 0, "anonymous", "", {}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CasePeers peers;
        ASSERT_TRUE(peers.listen());
        auto& [ftp, socks, p] = peers;
        c.setup(p, ftp, socks);

        RunResult r = p.run({"/a"});
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_EQ(r.exit_code, 0);

        const auto log = p.log_lines();
        EXPECT_EQ(joined(normalized(ftp.commands())), joined(c.commands)) << p.log_text();
        EXPECT_TRUE(contains_line(log, c.connecting_line)) << p.log_text();
        EXPECT_EQ(read_file(p.temp() + "/a.dat"), kA.toStdString());
        EXPECT_EQ(read_file(p.temp() + "/B.DAT"), kB.toStdString());
        EXPECT_TRUE(contains_line(log, "Succesfully Downloaded file -b.dat")) << p.log_text();
        EXPECT_TRUE(contains_line(log, "Downloaded 2 files.Terminating session...")) << p.log_text();
        EXPECT_TRUE(file_exists(p.path("download.sem")));
        EXPECT_EQ(p.get("Config", "Lastver"), kFetchedVersion);
        // No password of the run reaches the log.
        for (const char* secret : {kPassword, "kelpturn", "socks-secret", "proxy-own-secret"})
            EXPECT_EQ(p.log_text().find(secret), std::string::npos) << secret;
        EXPECT_EQ(joined(normalized(ftp.commands())).find("proxy-own"), std::string::npos);

        if (c.socks) {
            const auto requests = socks.requests();
            ASSERT_FALSE(requests.isEmpty());
            const auto& got = requests.front();
            EXPECT_EQ(got.version, c.socks->version);
            EXPECT_EQ(got.byName, c.socks->byName);
            EXPECT_EQ(got.host, c.socks->host);
            EXPECT_EQ(got.port, ftp.port());
            EXPECT_EQ(got.user, c.socks->user);
            if (c.socks->version == 5) {
                EXPECT_EQ(got.password, c.socks->password);
            }
            // Every data connection went through SOCKS to the FTP host too.
            for (const auto& req : socks.requests()) EXPECT_EQ(req.host, c.socks->host);
        } else {
            EXPECT_TRUE(socks.requests().isEmpty());
        }
    }
}

TEST(FtpRun, LogHeaderAndStartLineFollowTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> start_line;  // after the date and time
    } cases[] = {
        {{}, std::nullopt},
        {{"/A"}, "  Starting Automatic FTP session to host 127.0.0.1"},
        {{"/x"}, "  Starting Manual FTP session to host 127.0.0.1"},
        {{"/a", "/a"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        ScriptedFtpServer ftp;
        ASSERT_TRUE(serve_update_set(ftp));
        ProgramDir p;
        use_ftp(p, ftp.port());
        ASSERT_TRUE(p.run(c.args).finished);
        const auto log = p.log_lines();
        ASSERT_GE(log.size(), 4u) << p.log_text();
        EXPECT_EQ(log[0], std::string(70, '*'));
        EXPECT_EQ(log[1].rfind("Automatic FTP Downloader Ver 1.0", 0), 0u) << log[1];
        EXPECT_EQ(log[2], std::string(70, '-'));
        std::vector<std::string> start_lines;
        for (const auto& l : log)
            if (l.find("  Starting ") != std::string::npos) start_lines.push_back(l);
        if (!c.start_line) {
            EXPECT_TRUE(start_lines.empty()) << p.log_text();
            continue;
        }
        ASSERT_EQ(start_lines.size(), 1u) << p.log_text();
        EXPECT_EQ(start_lines[0], log[3]);
        const std::string& line = start_lines[0];
        ASSERT_GE(line.size(), c.start_line->size());
        EXPECT_EQ(line.substr(line.size() - c.start_line->size()), *c.start_line);
        EXPECT_TRUE(QRegularExpression("^\\d{1,2}/\\d{1,2}/\\d{4} \\d{1,2}:\\d\\d:\\d\\d [AP]M  ")
                        .match(QString::fromStdString(line)).hasMatch()) << line;
    }
}

// Files already present with their sizes, in Tempdir or in DestDir, are not fetched; the set in
// Tempdir is then announced whole.
TEST(FtpRun, SizeComparisonFetchesOnlyWhatDiffers) {
    ScriptedFtpServer ftp;
    ASSERT_TRUE(serve_update_set(ftp));
    ftp.addFile("c.dat", "third");
    ftp.setListing("a.dat\r\nB.DAT\r\nc.dat\r\n");
    ProgramDir p;
    use_ftp(p, ftp.port());
    write_file(p.temp() + "/a.dat", kA.toStdString());
    write_file(p.dest() + "/B.DAT", kB.toStdString());
    ASSERT_TRUE(p.run().finished);
    const auto log = p.log_lines();
    const std::vector<std::string> retr = [&] {
        std::vector<std::string> r;
        for (const auto& c : normalized(ftp.commands()))
            if (c.rfind("RETR", 0) == 0) r.push_back(c);
        return r;
    }();
    EXPECT_EQ(retr, std::vector<std::string>{"RETR c.dat"});
    EXPECT_TRUE(contains_line(log, "Downloaded 1 files.Terminating session...")) << p.log_text();
    EXPECT_EQ(read_file(p.temp() + "/c.dat"), "third");
    EXPECT_TRUE(file_exists(p.path("download.sem")));
}

// Resume: Lastver and Currentver name the same moment, spelled differently. A partial file
// continues with REST directly before RETR; a file not there yet gets no REST.
TEST(FtpRun, ResumeAppendsWhereTheFileStopped) {
    for (bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ScriptedFtpServer ftp;
        ASSERT_TRUE(serve_update_set(ftp));
        ProgramDir p;
        use_ftp(p, ftp.port());
        if (passive) use_proxy(p, "3", 1);
        p.set("Config", "Lastver", "12/05/2024 10:00:00");
        p.set("Config", "Currentver", "12/5/2024 10:00");
        write_file(p.temp() + "/B.DAT", kB.left(1000).toStdString());
        ASSERT_TRUE(p.run().finished);

        EXPECT_EQ(read_file(p.temp() + "/B.DAT"), kB.toStdString());
        EXPECT_EQ(read_file(p.temp() + "/a.dat"), kA.toStdString());
        const std::string data = passive ? "PASV" : "PORT *";
        const auto commands = normalized(ftp.commands());
        const std::vector<std::string> tail(commands.end() - 6, commands.end());
        EXPECT_EQ(joined(tail), joined({data, "REST 1000", "RETR B.DAT", data, "RETR a.dat", "QUIT"}));
        EXPECT_TRUE(contains_line(p.log_lines(),
                                  "Local version matches remote version. Resuming download..."));
    }
}

TEST(FtpRun, NoResumeWithoutMatchingVersions) {
    for (const char* current : {"", "12/5/2024 10:00:01", "not a date"}) {
        SCOPED_TRACE(current);
        ScriptedFtpServer ftp;
        ASSERT_TRUE(serve_update_set(ftp));
        ProgramDir p;
        use_ftp(p, ftp.port());
        p.set("Config", "Currentver", current);
        write_file(p.temp() + "/B.DAT", "stale");
        ASSERT_TRUE(p.run().finished);
        EXPECT_EQ(read_file(p.temp() + "/B.DAT"), kB.toStdString());
        EXPECT_FALSE(ftp.commands().join("\n").contains("REST"));
    }
}

// Hostile peers: each case one fault of a naive downloader, mended.
struct HostileCase {
    const char* name;
    std::function<void(ProgramDir&, ScriptedFtpServer&, ScriptedSocksServer&)> setup;
    std::function<void(ProgramDir&, ScriptedFtpServer&, ScriptedSocksServer&)> check;
};

TEST(FtpRun, HostilePeers) {
    const HostileCase cases[] = {
        {"names with a path stay out of Tempdir",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.setListing("../escaped.dat\r\n/tmp/abs.dat\r\nsub\\x.dat\r\n..\r\na.dat\r\n");
             f.addFile("../escaped.dat", "evil");
             f.addFile("/tmp/abs.dat", "evil");
             use_ftp(p, f.port());
         },
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             EXPECT_FALSE(file_exists(p.dir() + "/escaped.dat"));
             EXPECT_FALSE(f.commands().join("\n").contains("escaped"));
             EXPECT_EQ(read_file(p.temp() + "/a.dat"), kA.toStdString());
             EXPECT_EQ(starting_with(p.log_lines(), "Skipped listed name").size(), 4u)
                 << p.log_text();
             EXPECT_TRUE(file_exists(p.path("download.sem")));
         }},
        {"a LF ends a listed name: no line of it becomes a command",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.setListing("a.dat\nQUIT\r\nB.DAT\r\n");
             use_ftp(p, f.port());
         },
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             EXPECT_TRUE(f.commands().contains("SIZE QUIT")) << f.commands().join("\n").toStdString();
             EXPECT_FALSE(f.commands().contains("QUIT"));
             EXPECT_TRUE(contains_line(p.log_lines(),
                                       "Error Occured: Not downloaded file -quit: no size: 550 "
                                       "QUIT: no such file"))
                 << p.log_text();
             EXPECT_FALSE(file_exists(p.path("download.sem")));
         }},
        {"550 on RETR fails the run and keeps the old file",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.script("RETR a.dat", "550 a.dat: permission denied");
             f.setListing("a.dat\r\n");
             use_ftp(p, f.port());
             write_file(p.temp() + "/a.dat", "old");
         },
         [](ProgramDir& p, ScriptedFtpServer&, ScriptedSocksServer&) {
             const auto log = p.log_lines();
             EXPECT_FALSE(contains_line(log, "Succesfully Downloaded file -a.dat")) << p.log_text();
             EXPECT_TRUE(contains_line(
                 log, "Error Occured: Not downloaded file -a.dat: 550 a.dat: permission denied"))
                 << p.log_text();
             EXPECT_EQ(read_file(p.temp() + "/a.dat"), "old");
             EXPECT_FALSE(file_exists(p.temp() + "/a.dat.part"));
             EXPECT_FALSE(file_exists(p.path("download.sem")));
             EXPECT_FALSE(p.get("Config", "Lastupdate"));
         }},
        {"550 on a resumed RETR fails the run and keeps the partial file for the next",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.script("RETR a.dat", "550 a.dat: gone");
             use_ftp(p, f.port());
             p.set("Config", "Currentver", kFetchedVersion);
             write_file(p.temp() + "/a.dat", kA.left(10).toStdString());
         },
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             EXPECT_TRUE(f.commands().contains("REST 10"));
             EXPECT_FALSE(file_exists(p.temp() + "/a.dat"));
             EXPECT_EQ(read_file(p.temp() + "/a.dat.part"), kA.left(10).toStdString());
             EXPECT_TRUE(contains_line(p.log_lines(), "Error Occured: Not downloaded file -a.dat: "
                                                      "550 a.dat: gone"))
                 << p.log_text();
             EXPECT_FALSE(file_exists(p.path("download.sem")));
         }},
        {"repeated 530 under SOCKS: USER resent once, then the run fails",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer& s) {
             f.script("PASS", "530 Login incorrect", -1);
             use_ftp(p, f.port());
             use_proxy(p, "4", s.port());
             p.set("FTP", "SocksVersion", "5");
             p.set_watchdog_ms(60000);  // the run must end on its own
         },
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             EXPECT_EQ(f.commands().filter(QRegularExpression("^USER ")).size(), 2);
             const auto log = p.log_lines();
             EXPECT_TRUE(contains_line(log, "Error Occured: 530 Login incorrect")) << p.log_text();
             EXPECT_EQ(p.get("Config", "Currentver"), kFetchedVersion);
             EXPECT_EQ(p.get("Config", "Lastver"), "");
             EXPECT_FALSE(p.get("Config", "Lastupdate"));
             EXPECT_FALSE(file_exists(p.path("download.sem")));
         }},
        {"a 227 naming another address",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.setPasvAddress("127.0.0.2");
             use_ftp(p, f.port());
             use_proxy(p, "3", 1);
         },
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             EXPECT_EQ(f.trapConnections(), 0);
             EXPECT_EQ(read_file(p.temp() + "/B.DAT"), kB.toStdString());
         }},
        {"active mode: a data connection from another host is refused",
         [](ProgramDir& p, ScriptedFtpServer& f, ScriptedSocksServer&) {
             f.setRogueActiveSource("127.0.0.2");
             use_ftp(p, f.port());
         },
         [](ProgramDir& p, ScriptedFtpServer&, ScriptedSocksServer&) {
             EXPECT_EQ(read_file(p.temp() + "/a.dat"), kA.toStdString());
             EXPECT_EQ(read_file(p.temp() + "/B.DAT"), kB.toStdString());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CasePeers peers;
        ASSERT_TRUE(peers.listen());
        auto& [ftp, socks, p] = peers;
        c.setup(p, ftp, socks);
        RunResult r = p.run();
        ASSERT_TRUE(r.finished) << r.output;
        c.check(p, ftp, socks);
        EXPECT_FALSE(file_exists(p.dir() + "/escaped.dat"));
    }
}

}  // namespace
}  // namespace downloader::testing
