// Interoperability with real servers started on 127.0.0.1 by the tests: an FTP server
// (pyftpdlib), a SOCKS 5 server (microsocks) and an HTTP proxy with basic login (tinyproxy).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>

#include "platform/net/ftp_client.h"
#include "platform/net/http_client.h"
#include "platform/net/tests/ftp_recorder.h"
#include "platform/net/tests/real_servers.h"
#include "platform/net/tests/scripted_http_server.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::FtpRecorder;
using testing::RealServer;

QByteArray random_bytes(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    // The fixed seed 42 makes the content the same on every run; bounded(256) gives each byte a
    // value from 0 to 255.
    QRandomGenerator gen(42);
    for (char& c : b) c = static_cast<char>(gen.bounded(256));
    return b;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // A file that cannot be read yields the "<missing>" text, which makes the comparison fail
    // visibly instead of matching an empty expectation.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    // Fails on an open error or a short write.
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// A real FTP server sharing a small update set under /upd.
class RealFtp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid() && local.isValid());
        ASSERT_TRUE(QDir(root.path()).mkdir("upd"));
        ASSERT_TRUE(write_file(root.filePath("upd/avc.bin"), big));
        ASSERT_TRUE(write_file(root.filePath("upd/note.txt"), "small file\r\n"));
        // The server serves root.path() for user "upd"; the started server is moved into the
        // fixture so it lives as long as the test.
        auto started = testing::start_ftp_server(root.path(), "upd", "s3cret");
        ASSERT_TRUE(started.ok()) << started.error().text;
        server = std::move(started).value();
        ftp.setHostName("127.0.0.1");
        ftp.setPort(server->port());
        ftp.setUserName("upd");
        ftp.setPassWord("s3cret");
        ftp.setHostDirName("/upd");
        ftp.setTimeout(5s);
    }

    // connect, cwd, list, type: as every FTP run begins.
    void logInAndList() {
        // Each step goes through rec.run, where 0 is success. On failure the server's last
        // response is printed.
        ASSERT_EQ(rec.run([&] { return ftp.connectToHost(); }), 0) << ftp.lastResponse().toStdString();
        ASSERT_EQ(rec.run([&] { return ftp.cwd(); }), 0) << ftp.lastResponse().toStdString();
        // Clears the file name that an earlier pass may have left, for example "missing.bin" in
        // the mode loop.
        ftp.setHostFileName({});
        ftp.setLocalFileName(local.filePath("filelist.lst"));
        ASSERT_EQ(rec.run([&] { return ftp.list(); }), 0) << ftp.lastResponse().toStdString();
        // The listing is written to filelist.lst with CRLF line ends; the names are sorted because
        // the server's order is not fixed.
        QStringList names = QString::fromUtf8(read_file(local.filePath("filelist.lst")))
                                .split("\r\n", Qt::SkipEmptyParts);
        names.sort();
        EXPECT_EQ(names, (QStringList{"avc.bin", "note.txt"}));
        ASSERT_EQ(rec.run([&] { return ftp.type(); }), 0);
    }

    // 300 * 1024 gives 307200 bytes. big is declared first, so it is built before SetUp writes it
    // out.
    const QByteArray big = random_bytes(300 * 1024);
    QTemporaryDir root;
    QTemporaryDir local;
    std::unique_ptr<RealServer> server;
    FtpClient ftp;
    FtpRecorder rec{ftp};
};

TEST_F(RealFtp, FetchesAndResumesInPassiveAndActiveMode) {
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // The first pass's quit already recorded a close, so it is cleared for the second pass.
        rec.closed.clear();
        ftp.setPassive(passive);
        logInAndList();
        ftp.setHostFileName("avc.bin");
        ASSERT_EQ(rec.run([&] { return ftp.size(); }), 0);
        EXPECT_EQ(ftp.sizeResult(), big.size());

        const QString whole = local.filePath("whole.bin");
        ftp.setLocalFileName(whole);
        ASSERT_EQ(rec.run([&] { return ftp.get(); }), 0) << ftp.lastResponse().toStdString();
        EXPECT_TRUE(read_file(whole) == big);

        const QString half = local.filePath("half.bin");
        // The first half is 153600 bytes; restartGet must send REST 153600 and append only the
        // rest.
        ASSERT_TRUE(write_file(half, big.left(big.size() / 2)));
        ftp.setLocalFileName(half);
        ASSERT_EQ(rec.run([&] { return ftp.restartGet(); }), 0) << ftp.lastResponse().toStdString();
        EXPECT_TRUE(read_file(half) == big) << "resume appends where the file stopped";
        EXPECT_TRUE(rec.display.contains("> REST " + QString::number(big.size() / 2)));

        ftp.setHostFileName("missing.bin");
        ftp.setLocalFileName(local.filePath("missing.bin"));
        // rec.run returns the server's 550 reply code, and no local file may be created for the
        // missing file.
        EXPECT_EQ(rec.run([&] { return ftp.get(); }), 550);
        EXPECT_FALSE(QFile::exists(local.filePath("missing.bin")));

        ASSERT_EQ(rec.run([&] { return ftp.quit(); }), 0);
        ASSERT_TRUE(rec.waitClosed());
        // Exactly one close is expected, with code 0.
        EXPECT_EQ(rec.closed, QList<int>{0});
    }
}

TEST_F(RealFtp, WrongPasswordIs530) {
    ftp.setPassWord("wrong");
    EXPECT_EQ(rec.run([&] { return ftp.connectToHost(); }), 530);
    // The display lines must never contain the password.
    EXPECT_TRUE(rec.display.filter("wrong").isEmpty());
}

TEST_F(RealFtp, ThroughRealSocks5ServerWithLogin) {
    // The SOCKS server demands this username and password.
    auto socks = testing::start_socks5_server("anonymous", "guest@");
    ASSERT_TRUE(socks.ok()) << socks.error().text;
    ftp.setConnectionType(FtpConnectionType::Socks5);
    ftp.setSocksServer("127.0.0.1");
    ftp.setSocksPort(socks.value()->port());
    ftp.setSocksUserCode("anonymous");
    ftp.setSocksPassword("guest@");
    logInAndList();
    ftp.setHostFileName("avc.bin");
    ftp.setLocalFileName(local.filePath("avc.bin"));
    ASSERT_EQ(rec.run([&] { return ftp.get(); }), 0) << ftp.lastResponse().toStdString();
    EXPECT_TRUE(read_file(local.filePath("avc.bin")) == big);
    // The display shows PASV was sent in this SOCKS run, even though setPassive is never called
    // here.
    EXPECT_TRUE(rec.display.contains("> PASV"));
    ASSERT_EQ(rec.run([&] { return ftp.quit(); }), 0);

    FtpClient refused;
    FtpRecorder refusedRec(refused);
    refused.setConnectionType(FtpConnectionType::Socks5);
    refused.setSocksServer("127.0.0.1");
    refused.setSocksPort(socks.value()->port());
    refused.setSocksUserCode("anonymous");
    refused.setSocksPassword("wrong");
    refused.setHostName("127.0.0.1");
    refused.setPort(server->port());
    // The wrong SOCKS password fails the open; rec.run returns the completion code, which is
    // ftp_error::Transport.
    EXPECT_EQ(refusedRec.run([&] { return refused.open(); }), ftp_error::Transport);
}

TEST(RealHttpProxy, GetsThroughTinyproxyWithBasicLogin) {
    testing::ScriptedHttpServer origin;
    ASSERT_TRUE(origin.listen());
    origin.route("/upd/dirlist.txt", testing::http_answer(200, "OK", "avc.bin 300\n"));
    auto proxy = testing::start_http_proxy("puser", "ppass");
    ASSERT_TRUE(proxy.ok()) << proxy.error().text;

    // A wrong login must never yield the document: tinyproxy answers it with its own 401 page
    // (an answer whose status is not 200), other proxies with 407 (http_error::ProxyAuth).
    struct Case {
        const char* name;
        QString password;
        QString path;
        int status;  // 0: refused by the proxy
        QByteArray body;
    };
    const Case cases[] = {
        {"right login", "ppass", "/upd/dirlist.txt", 200, "avc.bin 300\n"},
        {"origin 404 passes through", "ppass", "/upd/none.bin", 404, {}},
        {"wrong login", "nope", "/upd/dirlist.txt", 0, {}},
    };
    for (const Case& c : cases) {
        HttpClient http;
        http.setProxy(HttpProxy{"127.0.0.1", proxy.value()->port(), "puser", c.password});
        http.setNoCache(true);
        http.setTimeout(5s);
        http.setUrl(QUrl(QString("http://127.0.0.1:%1%2").arg(origin.port()).arg(c.path)));
        // Locals stand in for a recorder, since each case needs its own client.
        bool done = false;
        int error = -1;
        int status = -1;
        QByteArray body;
        QObject::connect(&http, &HttpClient::documentData, &http, [&](const QByteArray& b) { body += b; });
        QObject::connect(&http, &HttpClient::requestDone, &http, [&](int e, int s, const QString&) {
            done = true;
            error = e;
            status = s;
        });
        ASSERT_TRUE(http.get().ok()) << c.name;
        ASSERT_TRUE(testing::wait_until([&] { return done; })) << c.name << ": " << proxy.value()->output().toStdString();
        if (c.status == 0) {
            // Accepts either the proxy-login error or an answer with no error and status 401 or
            // 407.
            EXPECT_TRUE(error == http_error::ProxyAuth || (error == 0 && (status == 401 || status == 407)))
                << c.name << ": error " << error << " status " << status;
            // Whatever the refusal looked like, the document's content must not arrive.
            EXPECT_FALSE(body.contains("avc.bin")) << c.name;
        } else {
            EXPECT_EQ(error, 0) << c.name;
            EXPECT_EQ(status, c.status) << c.name;
            // Only the 200 body is compared; the 404 body is not checked.
            if (c.status == 200) {
                EXPECT_EQ(body, c.body) << c.name;
            }
        }
    }
    // The origin saw the no-cache request through the proxy.
    const auto requests = origin.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().headers.value("pragma"), "no-cache");
}

}  // namespace
}  // namespace net
