// The FTP client against the scripted server: command sequences, reply codes, session ends and
// the hostile cases (line breaks in arguments, a 227 naming another host, a foreign data peer).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/net/ftp_client.h"
#include "platform/net/tests/ftp_recorder.h"
#include "platform/net/tests/real_servers.h"
#include "platform/net/tests/scripted_ftp_server.h"
#include "platform/net/tests/wait.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::FtpRecorder;
using testing::ScriptedFtpServer;
using testing::spin;
using testing::wait_until;

// Twenty bytes; the resume cases keep a prefix of it locally, so "01234" leads to REST 5 and
// "0123456789" to REST 10.
const QByteArray kContent = "0123456789abcdefghij";

// A file that cannot be opened reads as "<missing>", which differs from every expected content,
// the empty one included.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

std::string joined(const QStringList& list) { return list.join(" | ").toStdString(); }

class FtpClientTest : public ::testing::Test {
protected:
    // Each test starts with the scripted server listening locally and holding a.bin and b.txt, and
    // with the client pointed at it as user/pass with a 3 s timeout.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.listen());
        server.addFile("a.bin", kContent);
        server.addFile("b.txt", "bee");
        ftp.setHostName("127.0.0.1");
        ftp.setPort(server.port());
        ftp.setUserName("user");
        ftp.setPassWord("pass");
        ftp.setTimeout(3s);
    }

    // Logs in and forgets the logon commands.
    void login() {
        // The server's command log is cleared after the logon, so the expected command lists start
        // with the first command after it.
        ASSERT_EQ(rec.run([&] { return ftp.connectToHost(); }), 0) << rec.startError;
        server.clearCommands();
    }

    QString local(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ScriptedFtpServer server;
    FtpClient ftp;
    FtpRecorder rec{ftp};
};

// --- transfers ------------------------------------------------------------------------------

struct TransferCase {
    const char* name;
    bool passive;
    bool resume;
    // The marker is needed because an empty QByteArray stands for an existing empty file.
    QByteArray localBefore;  // "<none>": no local file
    QStringList commands;    // after login; "PORT" stands for any PORT to 127.0.0.1
};

// Makes gtest print the case name instead of the struct's bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class FtpTransfer : public FtpClientTest, public ::testing::WithParamInterface<TransferCase> {};

// Whatever the local file held before, the whole 20-byte content must end up there, with REST sent
// only for a non-empty local file and directly before RETR.
TEST_P(FtpTransfer, FetchesWholeFileWithRestDirectlyBeforeRetr) {
    const TransferCase& c = GetParam();
    login();
    const QString path = local("a.bin");
    if (c.localBefore != "<none>") write_file(path, c.localBefore);
    ftp.setPassive(c.passive);
    ftp.setHostFileName("a.bin");
    ftp.setLocalFileName(path);
    EXPECT_EQ(rec.run([&] { return ftp.type(); }), 0);
    EXPECT_EQ(rec.run([&] { return c.resume ? ftp.restartGet() : ftp.get(); }), 0);
    EXPECT_EQ(rec.run([&] { return ftp.quit(); }), 0);
    ASSERT_TRUE(rec.waitClosed());

    QStringList got = server.commands();
    // PORT carries the client's changing data port, so its line is reduced to "PORT" before
    // comparing.
    for (QString& line : got) {
        if (line.startsWith("PORT 127,0,0,1,")) line = "PORT";
    }
    EXPECT_EQ(got, c.commands) << c.name << ": " << joined(got);
    EXPECT_EQ(read_file(path), kContent) << c.name;
    // Exactly one session end, with code 0, since the caller's QUIT ended it.
    EXPECT_EQ(rec.closed, QList<int>{0}) << c.name;
    ASSERT_FALSE(rec.progress.isEmpty());
    EXPECT_EQ(rec.progress.last(), kContent.size()) << c.name;
}

// In passive_get_replaces_longer_file the 26-byte old content must shrink to the 20 bytes; a
// missing or empty local file makes a resume send no REST at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpTransfer,
    ::testing::Values(
        TransferCase{"passive_get", true, false, "<none>", {"TYPE I", "PASV", "RETR a.bin", "QUIT"}},
        TransferCase{"passive_get_replaces_longer_file", true, false, "old content that is longer",
                     {"TYPE I", "PASV", "RETR a.bin", "QUIT"}},
        TransferCase{"active_get", false, false, "<none>", {"TYPE I", "PORT", "RETR a.bin", "QUIT"}},
        TransferCase{"passive_resume", true, true, "01234",
                     {"TYPE I", "PASV", "REST 5", "RETR a.bin", "QUIT"}},
        TransferCase{"active_resume", false, true, "0123456789",
                     {"TYPE I", "PORT", "REST 10", "RETR a.bin", "QUIT"}},
        TransferCase{"resume_without_local_file", true, true, "<none>",
                     {"TYPE I", "PASV", "RETR a.bin", "QUIT"}},
        TransferCase{"resume_of_empty_file", true, true, "", {"TYPE I", "PASV", "RETR a.bin", "QUIT"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With a local file name the listing goes to that file; with none it lands in memory, read back
// through listing().
TEST_F(FtpClientTest, ListsIntoFileOrMemory) {
    login();
    ftp.setPassive(true);
    ftp.setLocalFileName(local("filelist.lst"));
    ASSERT_EQ(rec.run([&] { return ftp.list(); }), 0);
    EXPECT_EQ(read_file(local("filelist.lst")), "a.bin\r\nb.txt\r\n");

    ftp.setLocalFileName({});
    ftp.setPassive(false);
    ASSERT_EQ(rec.run([&] { return ftp.list(); }), 0);
    EXPECT_EQ(ftp.listing(), "a.bin\r\nb.txt\r\n");
    // The third command is the PORT line, taken from the log itself because its port varies; NLST
    // carries no argument here, where no host file name is set.
    EXPECT_EQ(server.commands(), (QStringList{"PASV", "NLST", server.commands()[2], "NLST"}));
}

// --- logon sequences ------------------------------------------------------------------------

struct LogonCase {
    const char* name;
    ScriptedFtpServer::Logon logon;
    QStringList expected;
};

void PrintTo(const LogonCase& c, std::ostream* os) { *os << c.name; }

class FtpLogon : public FtpClientTest, public ::testing::WithParamInterface<LogonCase> {};

// Drives the requests the way the downloader's logon types do and holds the proxy's view.
TEST_P(FtpLogon, SendsTheLogonTypesCommandSequence) {
    const LogonCase& c = GetParam();
    const QString site = "ftp.example.test";
    server.setLogon(c.logon, site);
    server.setDirectory("/pub");
    ftp.setHostDirName("/pub");
    // open() sends no command of its own, since every expected list begins with USER.
    ASSERT_EQ(rec.run([&] { return ftp.open(); }), 0);
    if (c.logon == ScriptedFtpServer::Logon::UserAtSite) {
        ftp.setUserName("user@" + site);
    } else if (c.logon == ScriptedFtpServer::Logon::OpenSite) {
        ASSERT_EQ(rec.run([&] { return ftp.user(); }), 0);
        ASSERT_EQ(rec.run([&] { return ftp.quote("OPEN " + site); }), 0);
    }
    ASSERT_EQ(rec.run([&] { return ftp.user(); }), 0);
    ASSERT_EQ(rec.run([&] { return ftp.pass(); }), 0);
    ASSERT_EQ(rec.run([&] { return ftp.cwd(); }), 0);
    EXPECT_EQ(server.commands(), c.expected) << joined(server.commands());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpLogon,
    ::testing::Values(
        LogonCase{"direct", ScriptedFtpServer::Logon::Direct, {"USER user", "PASS pass", "CWD /pub"}},
        LogonCase{"user_at_site", ScriptedFtpServer::Logon::UserAtSite,
                  {"USER user@ftp.example.test", "PASS pass", "CWD /pub"}},
        LogonCase{"open_site", ScriptedFtpServer::Logon::OpenSite,
                  {"USER user", "OPEN ftp.example.test", "USER user", "PASS pass", "CWD /pub"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 230 answer to USER completes the logon, so the following pass() succeeds with 0 and sends no
// PASS.
TEST_F(FtpClientTest, UserAnswered230NeedsNoPass) {
    server.script("USER", "230 Logged in, no password needed");
    ASSERT_EQ(rec.run([&] { return ftp.connectToHost(); }), 0);
    EXPECT_EQ(rec.run([&] { return ftp.pass(); }), 0);
    EXPECT_EQ(server.commands(), QStringList{"USER user"});
}

// A 530 to USER fails the request but keeps the session open, so USER can be tried again on the
// same connection.
TEST_F(FtpClientTest, UserMayBeSentAgainAfter530) {
    server.script("USER", "530 Too many users, try again");
    ASSERT_EQ(rec.run([&] { return ftp.open(); }), 0);
    EXPECT_EQ(rec.run([&] { return ftp.user(); }), 530);
    EXPECT_TRUE(ftp.connected());
    EXPECT_EQ(rec.run([&] { return ftp.user(); }), 0);
    EXPECT_EQ(rec.run([&] { return ftp.pass(); }), 0);
    EXPECT_EQ(ftp.lastResponse(), "230 Logged in");
}

// --- reply codes ----------------------------------------------------------------------------

struct CodeCase {
    const char* name;
    std::function<void(ScriptedFtpServer&, FtpClient&)> setup;
    std::function<platform::Status(FtpClient&)> request;
    int code;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class FtpCodes : public FtpClientTest, public ::testing::WithParamInterface<CodeCase> {};

// A request yields 0 on success and otherwise the server's reply code, or ftp_error::Protocol when
// a positive reply cannot be used.
TEST_P(FtpCodes, MapsRepliesToRequestCodes) {
    const CodeCase& c = GetParam();
    login();
    ftp.setLocalFileName(local("out"));
    c.setup(server, ftp);
    EXPECT_EQ(rec.run([&] { return c.request(ftp); }), c.code)
        << c.name << ": " << ftp.lastResponse().toStdString() << " " << rec.startError;
}

auto nothing = [](ScriptedFtpServer&, FtpClient&) {};

// cwd_257 shows that 257 counts as success for CWD; "213 lots" and a 227 without an address are
// Protocol errors; rest_refused writes two local bytes first so that restartGet() sends REST and
// meets the scripted 502; multi_line_reply has two continuation lines before the final "200 done".
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpCodes,
    ::testing::Values(
        CodeCase{"cwd_250", [](auto&, auto& f) { f.setHostDirName("/pub"); }, [](auto& f) { return f.cwd(); }, 0},
        CodeCase{"cwd_257", [](auto& s, auto& f) { s.script("CWD", "257 \"/pub\" is current"); f.setHostDirName("/pub"); },
                 [](auto& f) { return f.cwd(); }, 0},
        CodeCase{"cwd_550", [](auto&, auto& f) { f.setHostDirName("/nope"); }, [](auto& f) { return f.cwd(); }, 550},
        CodeCase{"type_200", nothing, [](auto& f) { return f.type(); }, 0},
        CodeCase{"type_504", [](auto& s, auto&) { s.script("TYPE", "504 Not for that type"); },
                 [](auto& f) { return f.type(); }, 504},
        CodeCase{"size_213", [](auto&, auto& f) { f.setHostFileName("a.bin"); }, [](auto& f) { return f.size(); }, 0},
        CodeCase{"size_550", [](auto&, auto& f) { f.setHostFileName("none"); }, [](auto& f) { return f.size(); }, 550},
        CodeCase{"size_not_a_number", [](auto& s, auto& f) { s.script("SIZE", "213 lots"); f.setHostFileName("a.bin"); },
                 [](auto& f) { return f.size(); }, ftp_error::Protocol},
        CodeCase{"retr_550", [](auto&, auto& f) { f.setHostFileName("none"); f.setPassive(true); },
                 [](auto& f) { return f.get(); }, 550},
        CodeCase{"retr_501_active", [](auto& s, auto& f) { s.script("RETR", "501 Bad name"); f.setHostFileName("a.bin"); },
                 [](auto& f) { return f.get(); }, 501},
        CodeCase{"pasv_refused", [](auto& s, auto& f) { s.script("PASV", "500 No passive here"); f.setPassive(true); f.setHostFileName("a.bin"); },
                 [](auto& f) { return f.get(); }, 500},
        CodeCase{"unusable_227", [](auto& s, auto& f) { s.script("PASV", "227 Somewhere"); f.setPassive(true); f.setHostFileName("a.bin"); },
                 [](auto& f) { return f.get(); }, ftp_error::Protocol},
        CodeCase{"rest_refused", [](auto& s, auto& f) { s.script("REST", "502 No REST"); f.setPassive(true); f.setHostFileName("a.bin"); },
                 [](auto& f) { QFile o(f.localFileName()); o.open(QIODevice::WriteOnly); o.write("01"); o.close(); return f.restartGet(); }, 502},
        CodeCase{"nlst_550_no_files", [](auto& s, auto& f) { s.script("NLST", "550 No files found"); f.setPassive(true); },
                 [](auto& f) { return f.list(); }, 550},
        CodeCase{"quote_noop", nothing, [](auto& f) { return f.quote("NOOP"); }, 0},
        CodeCase{"quote_unknown", nothing, [](auto& f) { return f.quote("XYZZY"); }, 502},
        CodeCase{"multi_line_reply", [](auto& s, auto&) { s.script("NOOP", "200-one\n200-two\n200 done"); },
                 [](auto& f) { return f.quote("NOOP"); }, 0},
        CodeCase{"pass_wrong", [](auto&, auto& f) { f.setPassWord("wrong"); }, [](auto& f) { return f.pass(); }, 530}),
    [](const auto& info) { return std::string(info.param.name); });

// sizeResult() goes back to 0 when a later SIZE fails, rather than keeping the previous 20.
TEST_F(FtpClientTest, SizeResultHoldsNumberAndResetsBeforeEachRequest) {
    login();
    ftp.setHostFileName("a.bin");
    ASSERT_EQ(rec.run([&] { return ftp.size(); }), 0);
    EXPECT_EQ(ftp.sizeResult(), kContent.size());
    ftp.setHostFileName("none");
    ASSERT_EQ(rec.run([&] { return ftp.size(); }), 550);
    EXPECT_EQ(ftp.sizeResult(), 0);
}

// --- hostile peers --------------------------------------------------------------------------

struct LineBreakCase {
    const char* name;
    std::function<platform::Status(FtpClient&, const QString& bad)> request;
};

// Every argument is tried with CRLF, a lone LF and a lone CR; each request must fail before it
// starts, leave currentRequest() at None and send nothing.
TEST_F(FtpClientTest, RefusesLineBreaksInEveryArgument) {
    login();
    ftp.setLocalFileName(local("out"));
    const LineBreakCase cases[] = {
        {"user", [](auto& f, auto& bad) { f.setUserName(bad); return f.user(); }},
        {"pass", [](auto& f, auto& bad) { f.setPassWord(bad); return f.pass(); }},
        {"cwd", [](auto& f, auto& bad) { f.setHostDirName(bad); return f.cwd(); }},
        {"size", [](auto& f, auto& bad) { f.setHostFileName(bad); return f.size(); }},
        {"get", [](auto& f, auto& bad) { f.setHostFileName(bad); return f.get(); }},
        {"restart get", [](auto& f, auto& bad) { f.setHostFileName(bad); return f.restartGet(); }},
        {"list", [](auto& f, auto& bad) { f.setHostFileName(bad); return f.list(); }},
        {"quote", [](auto& f, auto& bad) { return f.quote(bad); }},
    };
    for (const QString& bad : {QString("x\r\nDELE a.bin"), QString("x\nDELE a.bin"), QString("x\rDELE")}) {
        for (const LineBreakCase& c : cases) {
            const platform::Status s = c.request(ftp, bad);
            EXPECT_FALSE(s.ok()) << c.name << " with " << bad.toStdString();
            EXPECT_EQ(ftp.currentRequest(), FtpRequest::None) << c.name;
        }
    }
    // The spin gives any stray command time to reach the server before its log is checked.
    spin(100ms);
    EXPECT_TRUE(server.commands().isEmpty()) << joined(server.commands());
    // rec.done still holds only the logon's completion, so none of the refused requests reported
    // one.
    EXPECT_TRUE(rec.done.size() == 1) << "only the logon completed";
}

TEST_F(FtpClientTest, PassiveDataGoesToControlPeerWhatever227Says) {
    server.setPasvAddress("127.0.0.2");
    login();
    ftp.setPassive(true);
    ftp.setHostFileName("a.bin");
    ftp.setLocalFileName(local("a.bin"));
    ASSERT_EQ(rec.run([&] { return ftp.get(); }), 0) << ftp.lastResponse().toStdString();
    EXPECT_EQ(read_file(local("a.bin")), kContent);
    EXPECT_EQ(server.trapConnections(), 0);
}

// In active mode a data connection from an address other than the control peer is refused and
// shown, the transfer still completes over the real one, and PORT names 127.0.0.1.
TEST_F(FtpClientTest, ActiveDataAcceptsOnlyTheControlPeer) {
    server.setRogueActiveSource("127.0.0.2");
    login();
    ftp.setHostFileName("a.bin");
    ftp.setLocalFileName(local("a.bin"));
    ASSERT_EQ(rec.run([&] { return ftp.get(); }), 0) << ftp.lastResponse().toStdString();
    EXPECT_EQ(read_file(local("a.bin")), kContent);
    EXPECT_TRUE(rec.display.filter("data connection from 127.0.0.2 refused").size() == 1)
        << joined(rec.display);
    EXPECT_EQ(server.lastPortAddress(), QHostAddress("127.0.0.1"));
}

// Both requests meet the server's 550 for a missing remote file.
TEST_F(FtpClientTest, RefusedTransferLeavesLocalFilesAlone) {
    login();
    ftp.setPassive(true);
    ftp.setHostFileName("none");
    // An existing file is not emptied by a RETR the server refuses.
    write_file(local("kept"), "old");
    ftp.setLocalFileName(local("kept"));
    ASSERT_EQ(rec.run([&] { return ftp.get(); }), 550);
    EXPECT_EQ(read_file(local("kept")), "old");
    // A resume of a file not there yet leaves nothing behind.
    ftp.setLocalFileName(local("fresh"));
    ASSERT_EQ(rec.run([&] { return ftp.restartGet(); }), 550);
    EXPECT_FALSE(QFile::exists(local("fresh")));
}

// flock locks belong to an open file description, so this second descriptor in the same process
// still conflicts with the client's non-blocking attempt.
TEST_F(FtpClientTest, LocalFileLockedElsewhereIsRefused) {
    login();
    write_file(local("busy"), "x");
    const int fd = ::open(local("busy").toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ftp.setHostFileName("a.bin");
    ftp.setLocalFileName(local("busy"));
    // The failure comes before the request starts, hence -1 with the "cannot lock" text and no
    // command at the server.
    EXPECT_EQ(rec.run([&] { return ftp.get(); }), -1);
    EXPECT_NE(rec.startError.find("cannot lock"), std::string::npos) << rec.startError;
    ::close(fd);
    EXPECT_TRUE(server.commands().isEmpty());
}

// While the transfer is under way the lock is held, and abort() releases it before returning, as
// the second flock shows.
TEST_F(FtpClientTest, LocalFileIsLockedWhileWritten) {
    login();
    server.setStallAfter(3);
    ftp.setPassive(true);
    ftp.setHostFileName("a.bin");
    ftp.setLocalFileName(local("a.bin"));
    ASSERT_TRUE(ftp.get().ok());
    ASSERT_TRUE(wait_until([&] { return !rec.progress.isEmpty(); }));
    const int fd = ::open(local("a.bin").toLocal8Bit().constData(), O_RDONLY);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ftp.abort();
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

// The password is masked both in the logon's PASS and in a quoted PASS line, and appears nowhere
// in the display.
TEST_F(FtpClientTest, DisplayMasksThePassword) {
    ftp.setPassWord("s3cret!");
    server.setLogin("user", "s3cret!");
    ASSERT_EQ(rec.run([&] { return ftp.connectToHost(); }), 0);
    ASSERT_EQ(rec.run([&] { return ftp.quote("PASS s3cret!"); }), 0);
    // Two masked lines: one from the logon, one from the quote.
    EXPECT_EQ(rec.display.filter("> PASS ****").size(), 2) << joined(rec.display);
    EXPECT_TRUE(rec.display.filter("s3cret").isEmpty()) << joined(rec.display);
    EXPECT_TRUE(rec.display.contains("> USER user"));
    EXPECT_TRUE(rec.display.contains("< 230 Logged in"));
}

// --- session ends ---------------------------------------------------------------------------

struct EndCase {
    const char* name;
    std::function<void(ScriptedFtpServer&, FtpClient&)> setup;
    std::function<platform::Status(FtpClient&)> request;
    FtpRequest expectRequest;
    int requestCode;
    int sessionCode;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class FtpSessionEnd : public FtpClientTest, public ::testing::WithParamInterface<EndCase> {};

// However the session ends, it is reported once: 0 only when the caller's QUIT ended it, even if
// the server then drops the line, else the failure's code.
TEST_P(FtpSessionEnd, ReportsZeroOnlyForTheCallersEnd) {
    const EndCase& c = GetParam();
    c.setup(server, ftp);
    // The Open cases fail while connecting, so no login comes first.
    if (c.expectRequest != FtpRequest::Open) login();
    ftp.setLocalFileName(local("out"));
    EXPECT_EQ(rec.run([&] { return c.request(ftp); }), c.requestCode) << c.name;
    EXPECT_EQ(rec.done.last().first, c.expectRequest) << c.name;
    ASSERT_TRUE(rec.waitClosed()) << c.name;
    // The pause lets a second session-end report show up if one were sent.
    spin(50ms);
    EXPECT_EQ(rec.closed, QList<int>{c.sessionCode}) << c.name;
    EXPECT_FALSE(ftp.connected());
}

// refused_port connects to a port nobody listens on; reply_421_then_close scripts a 421 to CWD,
// and the session then ends with that same code.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpSessionEnd,
    ::testing::Values(
        EndCase{"quit", nothing, [](auto& f) { return f.quit(); }, FtpRequest::Quit, 0, 0},
        EndCase{"server_closes_on_quit", [](auto& s, auto&) { s.dropOn("QUIT"); },
                [](auto& f) { return f.quit(); }, FtpRequest::Quit, 0, 0},
        EndCase{"drop_during_transfer",
                [](auto& s, auto& f) { s.dropOn("RETR"); f.setHostFileName("a.bin"); f.setPassive(true); },
                [](auto& f) { return f.get(); }, FtpRequest::Get, ftp_error::Transport, ftp_error::Transport},
        EndCase{"reply_421_then_close",
                [](auto& s, auto& f) { s.script("CWD", "421 Service closing", 1, true); f.setHostDirName("/pub"); },
                [](auto& f) { return f.cwd(); }, FtpRequest::Cwd, 421, 421},
        EndCase{"refused_port", [](auto&, auto& f) { f.setPort(testing::free_port()); },
                [](auto& f) { return f.open(); }, FtpRequest::Open, ftp_error::Transport, ftp_error::Transport},
        EndCase{"greeting_421", [](auto& s, auto&) { s.setGreeting({"421 Too many connections"}); },
                [](auto& f) { return f.open(); }, FtpRequest::Open, 421, 421}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the session end is reported, with 0; the get interrupted mid-transfer never delivers a
// completion, even after the spin.
TEST_F(FtpClientTest, AbortEndsSessionAtOnceWithoutCompletion) {
    login();
    server.setStallAfter(3);
    ftp.setPassive(true);
    ftp.setHostFileName("a.bin");
    ftp.setLocalFileName(local("a.bin"));
    ASSERT_TRUE(ftp.get().ok());
    ASSERT_TRUE(wait_until([&] { return !rec.progress.isEmpty(); }));
    const qsizetype doneBefore = rec.done.size();
    ftp.abort();
    EXPECT_EQ(rec.closed, QList<int>{0});  // before abort() returned
    spin(100ms);
    EXPECT_EQ(rec.done.size(), doneBefore);
    EXPECT_EQ(rec.closed, QList<int>{0});
    ftp.abort();  // closed already: no second session end
    EXPECT_EQ(rec.closed, QList<int>{0});
}

// waitUntilDone() returns only after the QUIT completion and the session end have both been
// delivered.
TEST_F(FtpClientTest, WaitedQuitDeliversItsEventsBeforeReturning) {
    login();
    ASSERT_TRUE(ftp.quit().ok());
    EXPECT_TRUE(ftp.waitUntilDone());
    EXPECT_EQ(rec.done.last(), qMakePair(FtpRequest::Quit, 0));
    EXPECT_EQ(rec.closed, QList<int>{0});
}

// With an empty scripted reply the QUIT goes unanswered; after the 300 ms timeout the wait returns
// false and the session end is still reported as 0.
TEST_F(FtpClientTest, WaitedQuitThatGetsNoAnswerAbortsAfterTimeout) {
    login();
    server.script("QUIT", "");
    ftp.setTimeout(300ms);
    ASSERT_TRUE(ftp.quit().ok());
    EXPECT_FALSE(ftp.waitUntilDone());
    EXPECT_EQ(rec.closed, QList<int>{0});
    EXPECT_FALSE(ftp.connected());
}

// While open() is outstanding both a second open() and user() are refused; once it completes,
// open() fails as already open and user() is accepted.
TEST_F(FtpClientTest, OneRequestAtATime) {
    ASSERT_TRUE(ftp.open().ok());
    EXPECT_FALSE(ftp.open().ok());
    EXPECT_FALSE(ftp.user().ok());
    ASSERT_TRUE(wait_until([&] { return !rec.done.isEmpty(); }));
    EXPECT_FALSE(ftp.open().ok()) << "already open";
    EXPECT_TRUE(ftp.user().ok());
}

}  // namespace
}  // namespace net
