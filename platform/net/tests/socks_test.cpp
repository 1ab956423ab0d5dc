// The FTP client through the scripted SOCKS server: what each SOCKS version sends for the control
// and the data connection, and how refusals end the session.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/net/ftp_client.h"
#include "platform/net/tests/ftp_recorder.h"
#include "platform/net/tests/real_servers.h"
#include "platform/net/tests/scripted_ftp_server.h"
#include "platform/net/tests/scripted_socks_server.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::FtpRecorder;
using testing::ScriptedFtpServer;
using testing::ScriptedSocksServer;
using testing::SocksRequest;

const QString kSite = "ftp.example.test";  // known only to the SOCKS server

struct SocksCase {
    const char* name;
    FtpConnectionType type;
    QString host;  // FtpHost as the client names it
    bool login;    // SOCKS server insists on RFC 1929
    int version;
    bool byName;
    QString recordedHost;
    QString recordedUser;  // SOCKS 4 user id, or the RFC 1929 user when the server asked for it
    QList<int> methods;
};

void PrintTo(const SocksCase& c, std::ostream* os) { *os << c.name; }

class SocksFtp : public ::testing::TestWithParam<SocksCase> {};

TEST_P(SocksFtp, ControlAndDataConnectionsGoThroughSocksToFtpHost) {
    const SocksCase& c = GetParam();
    QTemporaryDir dir;
    ScriptedFtpServer ftpServer;
    ScriptedSocksServer socks;
    ASSERT_TRUE(ftpServer.listen() && socks.listen());
    ftpServer.addFile("a.bin", "through the proxy");
    ftpServer.setPasvAddress("127.0.0.2");  // must not be used
    socks.mapHost(kSite, QHostAddress::LocalHost);
    if (c.login) socks.requireLogin("anonymous", "guest@");

    FtpClient ftp;
    FtpRecorder rec(ftp);
    ftp.setConnectionType(c.type);
    ftp.setSocksServer("127.0.0.1");
    ftp.setSocksPort(socks.port());
    ftp.setSocksUserCode("anonymous");
    ftp.setSocksPassword(c.login ? "guest@" : "");
    ftp.setHostName(c.host);
    ftp.setPort(ftpServer.port());
    ftp.setUserName("user");
    ftp.setPassWord("pass");
    ftp.setPassive(false);  // SOCKS forces passive mode
    ftp.setHostFileName("a.bin");
    ftp.setLocalFileName(dir.filePath("a.bin"));

    ASSERT_EQ(rec.run([&] { return ftp.connectToHost(); }), 0) << c.name << ": " << ftp.lastResponse().toStdString();
    ASSERT_EQ(rec.run([&] { return ftp.get(); }), 0) << c.name << ": " << ftp.lastResponse().toStdString();
    ASSERT_EQ(rec.run([&] { return ftp.quit(); }), 0);

    QFile got(dir.filePath("a.bin"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), "through the proxy");
    EXPECT_EQ(ftpServer.commands(), (QStringList{"USER user", "PASS pass", "PASV", "RETR a.bin", "QUIT"}));
    EXPECT_EQ(ftpServer.trapConnections(), 0);

    const QList<SocksRequest> r = socks.requests();
    ASSERT_EQ(r.size(), 2) << c.name;
    EXPECT_EQ(r[0].port, ftpServer.port());
    EXPECT_NE(r[1].port, ftpServer.port()) << "data port of the 227 reply";
    for (const SocksRequest& q : r) {
        EXPECT_EQ(q.version, c.version) << c.name;
        EXPECT_EQ(q.byName, c.byName) << c.name;
        EXPECT_EQ(q.host, c.recordedHost) << c.name;
        EXPECT_EQ(q.user, c.recordedUser) << c.name;
        EXPECT_EQ(q.password, c.login ? "guest@" : "") << c.name;
        EXPECT_EQ(q.methods, c.methods) << c.name;
    }
    EXPECT_TRUE(rec.display.filter("guest@").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocksFtp,
    ::testing::Values(
        SocksCase{"socks4_address", FtpConnectionType::Socks4, "127.0.0.1", false, 4, false, "127.0.0.1", "anonymous", {}},
        SocksCase{"socks4_resolves_here", FtpConnectionType::Socks4, "localhost", false, 4, false, "127.0.0.1", "anonymous", {}},
        SocksCase{"socks4a_name", FtpConnectionType::Socks4A, kSite, false, 4, true, kSite, "anonymous", {}},
        SocksCase{"socks5_name", FtpConnectionType::Socks5, kSite, false, 5, true, kSite, "", {0, 2}},
        SocksCase{"socks5_address", FtpConnectionType::Socks5, "127.0.0.1", false, 5, false, "127.0.0.1", "", {0, 2}},
        SocksCase{"socks5_login", FtpConnectionType::Socks5, kSite, true, 5, true, kSite, "anonymous", {0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    FtpConnectionType type;
    std::function<void(ScriptedSocksServer&, FtpClient&)> setup;
    const char* reason;  // part of lastResponse()
};

TEST(SocksRefusal, EndsTheSessionWithTransportError) {
    const RefusalCase cases[] = {
        {"wrong password", FtpConnectionType::Socks5,
         [](auto& s, auto& f) { s.requireLogin("anonymous", "right"); f.setSocksPassword("wrong"); },
         "refused the user name and password"},
        {"no login offered", FtpConnectionType::Socks5,
         [](auto& s, auto& f) { s.requireLogin("anonymous", "right"); f.setSocksUserCode(""); },
         "accepts none of our methods"},
        {"socks5 connect refused", FtpConnectionType::Socks5, [](auto& s, auto&) { s.refuseNext(5); },
         "connection refused"},
        {"socks4 connect refused", FtpConnectionType::Socks4A, [](auto& s, auto&) { s.refuseNext(91); },
         "refused (code 91)"},
        {"user code too long", FtpConnectionType::Socks5,
         [](auto&, auto& f) { f.setSocksUserCode(QString(300, 'u')); }, "longer than 255"},
        {"no socks server", FtpConnectionType::Socks5,
         [](auto&, auto& f) { f.setSocksPort(testing::free_port()); }, "SOCKS server 127.0.0.1"},
    };
    for (const RefusalCase& c : cases) {
        ScriptedSocksServer socks;
        ASSERT_TRUE(socks.listen());
        socks.mapHost(kSite, QHostAddress::LocalHost);
        FtpClient ftp;
        FtpRecorder rec(ftp);
        ftp.setConnectionType(c.type);
        ftp.setSocksServer("127.0.0.1");
        ftp.setSocksPort(socks.port());
        ftp.setSocksUserCode("anonymous");
        ftp.setSocksPassword("right");
        ftp.setHostName(kSite);
        ftp.setPort(21);
        c.setup(socks, ftp);
        EXPECT_EQ(rec.run([&] { return ftp.open(); }), ftp_error::Transport) << c.name;
        EXPECT_TRUE(rec.waitClosed()) << c.name;
        EXPECT_EQ(rec.closed, QList<int>{ftp_error::Transport}) << c.name;
        EXPECT_TRUE(ftp.lastResponse().contains(c.reason))
            << c.name << ": " << ftp.lastResponse().toStdString();
        EXPECT_FALSE(ftp.lastResponse().contains("right")) << c.name;
    }
}

TEST(SocksRefusal, RefusedDataConnectionFailsTheTransferOnly) {
    ScriptedFtpServer ftpServer;
    ScriptedSocksServer socks;
    ASSERT_TRUE(ftpServer.listen() && socks.listen());
    ftpServer.addFile("a.bin", "x");
    FtpClient ftp;
    FtpRecorder rec(ftp);
    ftp.setConnectionType(FtpConnectionType::Socks5);
    ftp.setSocksServer("127.0.0.1");
    ftp.setSocksPort(socks.port());
    ftp.setHostName("127.0.0.1");
    ftp.setPort(ftpServer.port());
    ftp.setUserName("user");
    ftp.setPassWord("pass");
    QTemporaryDir dir;
    ftp.setHostFileName("a.bin");
    ftp.setLocalFileName(dir.filePath("a.bin"));
    ASSERT_EQ(rec.run([&] { return ftp.connectToHost(); }), 0);
    socks.refuseNext(2);
    EXPECT_EQ(rec.run([&] { return ftp.get(); }), ftp_error::Transport);
    EXPECT_TRUE(ftp.connected());
    EXPECT_EQ(rec.run([&] { return ftp.quit(); }), 0);
}

}  // namespace
}  // namespace net
