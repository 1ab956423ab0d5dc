// The version check against a loopback version service of our own (also acting as the HTTP
// proxy), one run through a real HTTP proxy, and the start-up proxy checks.
#include <QByteArray>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/net/http_client.h"
#include "platform/net/tests/real_servers.h"
#include "platform/net/tests/scripted_http_server.h"
#include "platform/messages.h"
#include "tray/tests/tray_fixture.h"

namespace tray::testing {
namespace {

namespace fs = std::filesystem;
using net::testing::HttpAnswer;
using net::testing::ScriptedHttpServer;

constexpr const char* kPath = "/servlets/sendinfo";
constexpr const char* kAnswer = "x,5,3,2003,14,7,0";  // 5 March 2003, 14:07:00
constexpr const char* kProxyUser = "proxy-user";
constexpr const char* kProxyPassword = "proxy-secret";
// The intervals the settings below give: VersionRequestTime 7 and CheckInterval 3 minutes.
constexpr int kVersionMs = 7 * 60000;
constexpr int kRetryMs = 3 * 60000;
// Bounds of a request that gets no answer: one that is waited out, and one that must outlast
// the test's sending of a message after the request reached the server.
constexpr int kStallBoundMs = 500;
constexpr int kReplacedBoundMs = 8000;

const char* const kNew = "New Version Found Invoking Ftp Downloader...";
const char* const kMatches = "Anti-virus Version Matches...";
const char* const kRetrive =
    "Cannot get version information from server. Unable to retrive date information...";
const char* const kStandardize =
    "Cannot get version information from server. Unable to standardize date format...";
const char* const kFuture =
    "Cannot get version information from server. The announced date lies more than a day in "
    "the future...";
const char* const kCompare = "Unable to compare Version dates. Possible error in varnholt.ini...";
const char* const kDelay =
    "Delay page from proxy received. Waiting for proxy to connect to Internet...";

HttpAnswer ok(const QByteArray& body) { return net::testing::http_answer(200, "OK", body); }

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

// The local time `ahead` seconds from now.
platform::LocalTime local_at(std::int64_t ahead) {
    return platform::to_local_time(std::time(nullptr) + ahead);
}
// An answer that announces `t`, and the date text it gives.
std::string answer_for(const platform::LocalTime& t) {
    return "x," + std::to_string(t.day) + "," + std::to_string(t.month) + "," +
           std::to_string(t.year) + "," + std::to_string(t.hour) + "," + std::to_string(t.minute) +
           "," + std::to_string(t.second);
}
std::string date_text_for(const platform::LocalTime& t) {
    return std::to_string(t.month) + "/" + std::to_string(t.day) + "/" + std::to_string(t.year) +
           " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
           std::to_string(t.second);
}

// A tray whose settings ask for automatic checks against `server`, directly or with the server
// as the HTTP proxy; download.exe is a recording stand-in.
void use_service(Tray& t, const ScriptedHttpServer& server, bool via_proxy) {
    const std::string port = std::to_string(server.port());
    t.p.install_recorder("download.exe");
    t.p.set("Config", "AutomaticDownload", "1");
    t.p.set("Config", "VersionRequestTime", "7");
    t.p.set("Config", "CheckInterval", "3");
    if (via_proxy) {
        // The proxy answers by path: the version host need not exist.
        t.p.set("Config", "HTTPHOST", std::string("http://version.example.com") + kPath);
        t.p.set("Config", "ConnectViaProxy", "1");
        t.p.set("HTTP", "HTTPProxyserver", "127.0.0.1");
        t.p.set("HTTP", "HTTPProxyPort", port);
        t.p.set("HTTP", "HTTPProxyUsername", kProxyUser);
        t.p.set("HTTP", "HTTPProxyPassword", kProxyPassword);
    } else {
        t.p.set("Config", "HTTPHOST", "http://127.0.0.1:" + port + kPath);
        t.p.set("Config", "ConnectViaProxy", "0");
    }
}

// Runs the loop until the answer has rescheduled the update timer.
bool wait_for_answer(Tray& t) {
    return wait_until([&] {
        return !t.form->version_check().request_outstanding() &&
               t.form->version_check().timer().enabled();
    });
}

void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& patterns) {
    ASSERT_EQ(got.size(), patterns.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(matches(got[i], patterns[i])) << got[i] << " is not " << patterns[i];
}

struct AnswerRow {
    const char* name;
    HttpAnswer answer;
    bool route = true;       // false: the service knows no such path (404)
    bool via_proxy = false;
    const char* lastver = nullptr;  // before the check; nullptr: missing
    std::vector<std::string> log;   // '%' stands for any text
    const char* lastver_after = nullptr;
    int interval_ms = 0;
    bool downloads = false;
};

HttpAnswer dropped() {
    HttpAnswer a = ok(kAnswer);
    a.dropAfter = 3;
    return a;
}

HttpAnswer stalled() {
    HttpAnswer a = ok(kAnswer);
    a.stall = true;
    return a;
}

HttpAnswer delay_page(int status, const QByteArray& meta) {
    return net::testing::http_answer(status, status == 200 ? "OK" : "Service Unavailable",
                                     "<html><head>" + meta + "</head><body>wait</body></html>");
}

TEST(TrayVersionCheck, AnswersGiveTheirLogLineLastverAndNextInterval) {
    const platform::LocalTime two_hours = local_at(2 * 3600), two_days = local_at(2 * kDaySeconds);
    const std::string soon = date_text_for(two_hours);
    const AnswerRow rows[] = {
        {"newer date, Lastver empty", ok(kAnswer), true, false, nullptr, {kNew},
         "3/5/2003 14:7:0", kRetryMs, true},
        {"newer date", ok(kAnswer), true, false, "3/4/2003 23:59:59", {kNew}, "3/5/2003 14:7:0",
         kRetryMs, true},
        {"newer date through the proxy", ok(kAnswer), true, true, "1/1/2003", {kNew},
         "3/5/2003 14:7:0", kRetryMs, true},
        {"same date", ok(kAnswer), true, false, "3/5/2003 14:07:00", {kMatches},
         "3/5/2003 14:07:00", kVersionMs, false},
        {"older date", ok(kAnswer), true, false, "4/1/2003", {kMatches}, "4/1/2003", kVersionMs,
         false},
        {"unreadable date", ok("x,a,b,c,d,e,f"), true, false, nullptr, {kStandardize}, nullptr,
         kRetryMs, false},
        {"junk answer", ok("<html>It works!</html>"), true, false, "1/1/2003",
         {kRetrive, kStandardize}, "1/1/2003", kRetryMs, false},
        {"a date that does not exist", ok("x,30,2,2024,0,0,0"), true, false, nullptr,
         {kStandardize}, nullptr, kRetryMs, false},
        {"a date far in the future", ok("0,31,12,9999,0,0,0"), true, false, "1/1/2003", {kFuture},
         "1/1/2003", kRetryMs, false},
        {"a date two days ahead", ok(answer_for(two_days).c_str()), true, false, nullptr,
         {kFuture}, nullptr, kRetryMs, false},
        {"a date two hours ahead", ok(answer_for(two_hours).c_str()), true, false, nullptr, {kNew},
         soon.c_str(), kRetryMs, true},
        {"unreadable date through the proxy", ok("x,a,b,c,d,e,f"), true, true, nullptr,
         {kStandardize}, nullptr, kRetryMs, false},
        {"short answer that still reads", ok("x,5,3,2003"), true, false, nullptr, {kRetrive, kNew},
         "3/5/2003", kRetryMs, true},
        {"short answer", ok("x,5,3,2003,14"), true, false, nullptr, {kRetrive, kStandardize},
         nullptr, kRetryMs, false},
        {"empty answer", ok(""), true, false, "3/5/2003", {kRetrive, kStandardize}, "3/5/2003",
         kRetryMs, false},
        {"Lastver unreadable", ok(kAnswer), true, false, "garbage", {kCompare, kMatches},
         "garbage", kVersionMs, false},
        {"delay page, quoted, digit 5", delay_page(200, "<meta http-equiv=\"refresh\" content=\"5\">"),
         true, true, nullptr, {kDelay}, nullptr, 5000, false},
        {"delay page, letter", delay_page(200, "<META HTTP-EQUIV=REFRESH CONTENT=x>"), true, true,
         nullptr, {kDelay}, nullptr, 10000, false},
        {"delay page, nothing after the literal", delay_page(200, "<META HTTP-EQUIV=REFRESH CONTENT="),
         true, true, nullptr, {kDelay}, nullptr, 10000, false},
        {"delay page, digit 0 stops the timer", delay_page(200, "<META HTTP-EQUIV=REFRESH CONTENT=0>"),
         true, true, nullptr, {kDelay}, nullptr, 0, false},
        {"delay page with an error status", delay_page(503, "<META HTTP-EQUIV=REFRESH CONTENT=4>"),
         true, true, nullptr, {kDelay}, nullptr, 4000, false},
        {"delay page without a proxy is no delay page",
         ok("<META HTTP-EQUIV=REFRESH CONTENT=5>"), true, false, nullptr, {kRetrive, kStandardize},
         nullptr, kRetryMs, false},
        {"404", {}, false, false, nullptr, {"Error: 404 Not Found Version Request Failed..."},
         nullptr, kRetryMs, false},
        {"404 through the proxy", {}, false, true, nullptr,
         {"Error: 404 Not Found Version Request Failed..."}, nullptr, kRetryMs, false},
        {"dropped connection", dropped(), true, false, "1/1/2003",
         {"Error: 2001 % Version Request Failed..."}, "1/1/2003", kRetryMs, false},
        {"stall past the time-out", stalled(), true, false, nullptr,
         {"Error: 2002 request timed out Version Request Failed..."}, nullptr, kRetryMs, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedHttpServer server;
        ASSERT_TRUE(server.listen());
        if (r.route) server.route(kPath, r.answer);
        if (r.via_proxy) server.requireProxyLogin(kProxyUser, kProxyPassword);
        Tray t;
        // Only the stalled answer meets the bound of the request; every other one comes long
        // before the fixture's.
        if (r.answer.stall) t.intervals.request_timeout_ms = kStallBoundMs;
        use_service(t, server, r.via_proxy);
        if (r.lastver) t.p.set("Config", "Lastver", r.lastver);
        t.create();  // the first check runs at once
        ASSERT_TRUE(wait_for_answer(t)) << t.p.log_text();

        expect_lines(t.p.log_texts(), r.log);
        EXPECT_EQ(t.p.get("Config", "Lastver"),
                  r.lastver_after ? std::optional<std::string>(r.lastver_after) : std::nullopt);
        EXPECT_EQ(t.form->version_check().timer().interval(), r.interval_ms);
        EXPECT_EQ(t.form->version_check().timer().running(), r.interval_ms > 0);
        if (r.downloads) {
            ASSERT_TRUE(t.p.wait_for_starts(1));
            EXPECT_EQ(t.p.starts(), (std::vector<fakes::Start>{{"download.exe", t.p.dir(), {}}}));
        } else {
            spin(std::chrono::milliseconds(50));
            EXPECT_TRUE(t.p.starts().empty());
        }

        const auto requests = server.requests();
        ASSERT_FALSE(requests.isEmpty());
        const auto& last = requests.last();
        EXPECT_EQ(last.method, "GET");
        EXPECT_EQ(last.headers.value("cache-control"), "no-cache");
        EXPECT_EQ(last.headers.value("pragma"), "no-cache");
        if (r.via_proxy) {
            EXPECT_EQ(last.target, QByteArray("http://version.example.com") + kPath);
            EXPECT_EQ(last.headers.value("proxy-authorization"),
                      "Basic " + QByteArray(kProxyUser) .append(':').append(kProxyPassword).toBase64());
        } else {
            EXPECT_EQ(last.target, kPath);
        }
        EXPECT_EQ(t.p.log_text().find(kProxyPassword), std::string::npos);
    }
}

TEST(TrayVersionCheck, TheErrorLineNeverCarriesTheRequestAddress) {
    ScriptedHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route(kPath, dropped());
    Tray t;
    use_service(t, server, false);
    t.p.set("Config", "HTTPHOST", "http://site-user:site-secret@127.0.0.1:" +
                                      std::to_string(server.port()) + kPath);
    t.create();
    ASSERT_TRUE(wait_for_answer(t));
    expect_lines(t.p.log_texts(), {"Error: 2001 % Version Request Failed..."});
    EXPECT_EQ(t.p.log_text().find("site-secret"), std::string::npos) << t.p.log_text();
    EXPECT_EQ(t.p.log_text().find("127.0.0.1"), std::string::npos) << t.p.log_text();
}

// Makes a file immutable for the life of the object, so that even root cannot replace it.
class Immutable {
public:
    explicit Immutable(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        set(FS_IMMUTABLE_FL);
    }
    ~Immutable() {
        set(0);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    void set(int flag) {
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags = (flags & ~FS_IMMUTABLE_FL) | flag;
        ok_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int fd_;
    bool ok_ = false;
};

TEST(TrayVersionCheck, ASettingsFileThatCannotBeWrittenStartsNoDownload) {
    ScriptedHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route(kPath, ok(kAnswer));
    struct Row {
        const char* lastver;
        const char* line;
    } rows[] = {{"", "Unable to find varnholt.ini..."}, {"1/1/2003", kCompare}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lastver);
        Tray t;
        use_service(t, server, false);
        t.p.set("Config", "Lastver", r.lastver);
        Immutable frozen(t.p.ini());
        if (!frozen.ok()) GTEST_SKIP() << "this file system cannot make a file immutable";
        t.create();
        ASSERT_TRUE(wait_for_answer(t));
        expect_lines(t.p.log_texts(), {r.line, kMatches});
        EXPECT_EQ(t.form->version_check().timer().interval(), kVersionMs);
        spin(std::chrono::milliseconds(50));
        EXPECT_TRUE(t.p.starts().empty());
    }
}

TEST(TrayVersionCheck, NoRequestWhileDownloadingOrWithoutAutomaticDownload) {
    ScriptedHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route(kPath, ok(kAnswer));
    Tray t;
    use_service(t, server, false);
    auto downloader = platform::LockFile::acquire(t.p.path("download.lck"));
    ASSERT_TRUE(downloader);
    t.create();
    const auto& timer = t.form->version_check().timer();
    EXPECT_FALSE(t.form->version_check().request_outstanding());
    EXPECT_TRUE(timer.running());
    EXPECT_EQ(timer.interval(), 15000);

    downloader.value().release();  // a stale download.lck is deleted by the probe
    t.p.set("Config", "AutomaticDownload", "");
    t.form->version_check().UpdateTimer();
    EXPECT_FALSE(t.form->version_check().request_outstanding());
    EXPECT_FALSE(t.p.exists("download.lck"));
    EXPECT_EQ(timer.interval(), 15000);

    t.p.set("Config", "AutomaticDownload", "1");
    t.p.set("Config", "ConnectViaProxy", "2");
    t.form->version_check().UpdateTimer();
    EXPECT_FALSE(t.form->version_check().request_outstanding());
    spin(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(t.p.log_texts().empty());
}

TEST(TrayVersionCheck, UpdateNowReplacesTheOutstandingRequest) {
    ScriptedHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route(kPath, stalled());
    Tray t;
    // The first request must still wait when the message replaces it.
    t.intervals.request_timeout_ms = kReplacedBoundMs;
    use_service(t, server, false);
    t.create();
    ASSERT_TRUE(wait_until([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE(t.form->version_check().request_outstanding());
    EXPECT_FALSE(t.form->version_check().timer().enabled());

    t.form->on_registered_message("UM_UPDATENOW");
    ASSERT_TRUE(wait_until([&] { return server.requests().size() == 2; }));
    EXPECT_EQ(t.form->version_check().timer().interval(), 150000);
    EXPECT_FALSE(t.form->version_check().timer().enabled());  // waiting for the new answer
    ASSERT_TRUE(wait_for_answer(t));
    spin(std::chrono::milliseconds(500));
    // Only the second request ends in a line: the first was dropped with its client.
    expect_lines(t.p.log_texts(), {"Error: 2002 request timed out Version Request Failed..."});
    EXPECT_EQ(t.form->version_check().timer().interval(), kRetryMs);

    // Without automatic download the message only sets the interval.
    t.p.set("Config", "AutomaticDownload", "0");
    t.form->on_registered_message("um_updatenow");
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(t.form->version_check().timer().interval(), 150000);
    EXPECT_TRUE(t.form->version_check().timer().running());
}

TEST(TrayVersionCheck, AnUnreadableSettingsFileKeepsTheValuesOfTheLastCheck) {
    ScriptedHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route(kPath, ok(kAnswer));
    Tray t;
    use_service(t, server, false);
    t.p.set("Config", "Lastver", "3/5/2003 14:07:00");
    t.create();
    ASSERT_TRUE(wait_for_answer(t));
    fs::rename(t.p.ini(), t.p.path("saved.ini"));
    fs::create_directory(t.p.ini());  // exists, cannot be read
    t.form->version_check().UpdateTimer();
    ASSERT_TRUE(wait_for_answer(t));
    EXPECT_EQ(server.requests().size(), 2);
    // Lastver is read when it is compared: unreadable now, it counts as empty and cannot be
    // written.
    expect_lines(t.p.log_texts(), {kMatches, "Cannot find Varnholt.ini file...",
                                   "Unable to find varnholt.ini...", kMatches});
    EXPECT_EQ(t.form->version_check().timer().interval(), kVersionMs);
}

TEST(TrayStartupProxyChecks, EachFailedCheckLogsItsLineAndNoRequestIsEverMade) {
    struct Row {
        const char* name;
        const char* server;
        const char* port;
        const char* user;
        const char* password;
        std::vector<std::string> log;
    } rows[] = {
        {"empty server", "", "<port>", "", "", {"Invalid proxy address specified..."}},
        {"empty port", "127.0.0.1", "", "", "",
         {"Invalid proxy port specified...", "Invalid proxy port specified..."}},
        {"user without password", "127.0.0.1", "<port>", "u", "", {"Invalid proxy password specified..."}},
        {"password without user", "127.0.0.1", "<port>", "", "p", {"Invalid proxy username specified.."}},
        {"port not a number", "127.0.0.1", "80a", "", "", {"Invalid proxy port specified..."}},
        {"port 0", "127.0.0.1", "0", "", "", {"Invalid proxy port specified..."}},
        {"port 65536", "127.0.0.1", "65536", "", "", {"Invalid proxy port specified..."}},
        {"port negative", "127.0.0.1", "-80", "", "", {"Invalid proxy port specified..."}},
        {"everything missing", "", "", "", "p",
         {"Invalid proxy address specified...", "Invalid proxy port specified...",
          "Invalid proxy username specified..", "Invalid proxy port specified..."}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedHttpServer server;
        ASSERT_TRUE(server.listen());
        server.route(kPath, ok(kAnswer));
        Tray t;
        use_service(t, server, true);
        const std::string port = std::string(r.port) == "<port>" ? std::to_string(server.port()) : r.port;
        t.p.set("HTTP", "HTTPProxyserver", r.server);
        t.p.set("HTTP", "HTTPProxyPort", port);
        t.p.set("HTTP", "HTTPProxyUsername", r.user);
        t.p.set("HTTP", "HTTPProxyPassword", r.password);
        t.create();
        expect_lines(t.p.log_texts(), r.log);
        // Corrected settings change nothing until the next start.
        use_service(t, server, true);
        t.form->version_check().UpdateTimer();
        spin(std::chrono::milliseconds(100));
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_TRUE(t.form->version_check().timer().running());
    }

    // A valid port in another spelling passes and is used.
    ScriptedHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route(kPath, ok(kAnswer));
    Tray t;
    use_service(t, server, true);
    server.requireProxyLogin(kProxyUser, kProxyPassword);
    t.p.set("HTTP", "HTTPProxyPort", "+0" + std::to_string(server.port()));
    t.create();
    ASSERT_TRUE(wait_for_answer(t));
    expect_lines(t.p.log_texts(), {kNew});
}

TEST(TrayVersionCheck, ThroughARealHttpProxyWithBasicAuthentication) {
    auto proxy = net::testing::start_http_proxy(kProxyUser, kProxyPassword);
    ASSERT_TRUE(proxy) << proxy.error().text;
    ScriptedHttpServer origin;
    ASSERT_TRUE(origin.listen());
    origin.route(kPath, ok("stamp,12,5,2024,9,30,0"));
    Tray t;
    use_service(t, origin, true);
    t.p.set("Config", "HTTPHOST", "http://127.0.0.1:" + std::to_string(origin.port()) + kPath);
    t.p.set("HTTP", "HTTPProxyPort", std::to_string(proxy.value()->port()));
    t.p.set("Config", "Lastver", "5/11/2024 9:30:00");
    t.create();
    ASSERT_TRUE(wait_for_answer(t)) << proxy.value()->output().toStdString();
    expect_lines(t.p.log_texts(), {kNew});
    EXPECT_EQ(t.p.get("Config", "Lastver"), "5/12/2024 9:30:0");
    ASSERT_TRUE(t.p.wait_for_starts(1));
    EXPECT_EQ(t.p.starts(), (std::vector<fakes::Start>{{"download.exe", t.p.dir(), {}}}));
    ASSERT_EQ(origin.requests().size(), 1);
    EXPECT_EQ(origin.requests()[0].headers.value("cache-control"), "no-cache");
    EXPECT_EQ(t.p.log_text().find(kProxyPassword), std::string::npos);
}

}  // namespace
}  // namespace tray::testing
