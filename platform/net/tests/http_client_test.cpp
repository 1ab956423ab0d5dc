// The HTTP client against the scripted server, as origin and as a proxy that insists on a login.
#include <gtest/gtest.h>

#include "platform/net/http_client.h"
#include "platform/net/tests/real_servers.h"
#include "platform/net/tests/scripted_http_server.h"
#include "platform/net/tests/wait.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::ScriptedHttpServer;
using testing::wait_until;

// The -1 defaults tell "requestDone never fired" apart from real results; ends counts documentEnd
// signals.
struct Outcome {
    bool finished = false;
    int error = -1;
    int status = -1;
    QString reason;
    QByteArray body;
    int ends = 0;
};

// Records one request's events.
struct HttpRecorder {
    // The client is the context object, so the connections end when the client is destroyed.
    explicit HttpRecorder(HttpClient& c) : client(c) {
        QObject::connect(&client, &HttpClient::documentData, &client,
                         [this](const QByteArray& b) { out.body += b; });
        QObject::connect(&client, &HttpClient::documentEnd, &client, [this] { ++out.ends; });
        QObject::connect(&client, &HttpClient::requestDone, &client,
                         [this](int e, int s, const QString& r) {
                             out.finished = true;
                             out.error = e;
                             out.status = s;
                             out.reason = r;
                         });
    }
    Outcome get(const QUrl& url) {
        // Resets the previous outcome, so a reused recorder never reports an older request's
        // results.
        out = {};
        client.setUrl(url);
        const platform::Status s = client.get();
        EXPECT_TRUE(s.ok()) << s.error().text;
        // The wait uses wait_until's default limit; a missing completion fails the test but still
        // returns whatever was recorded.
        EXPECT_TRUE(wait_until([&] { return out.finished; })) << url.toString().toStdString();
        return out;
    }
    HttpClient& client;
    Outcome out;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    QUrl url(const QString& path) const {
        return QUrl(QString("http://127.0.0.1:%1%2").arg(server.port()).arg(path));
    }
    ScriptedHttpServer server;
    HttpClient http;
    // Members are built in declaration order, so http already exists when rec binds to it.
    HttpRecorder rec{http};
};

TEST_F(HttpClientTest, SendsTheRequestHeadersAndStreamsTheBody) {
    QByteArray body;
    for (int i = 0; i < 20000; ++i) body += "line " + QByteArray::number(i) + "\n";
    server.route("/upd/dirlist.txt", testing::http_answer(200, "OK", body));
    http.setNoCache(true);
    http.setCredentials("site", "word");
    const Outcome o = rec.get(url("/upd/dirlist.txt"));
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.reason, "OK");
    EXPECT_EQ(o.body, body);
    EXPECT_EQ(o.ends, 1);
    // The document name is the last segment of the URL path.
    EXPECT_EQ(http.documentName(), "dirlist.txt");

    ASSERT_EQ(server.requests().size(), 1);
    // The requests are copied into a local first, because a reference into the temporary returned
    // by requests() would dangle.
    const QList<testing::HttpRecord> requests = server.requests();
    const testing::HttpRecord& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/upd/dirlist.txt");
    EXPECT_EQ(r.headers.value("user-agent"), "Mozilla/3.0 (compatible)");
    EXPECT_EQ(r.headers.value("accept"), "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    EXPECT_EQ(r.headers.value("cache-control"), "no-cache");
    EXPECT_EQ(r.headers.value("pragma"), "no-cache");
    // Basic credentials are "user:password" encoded in Base64.
    EXPECT_EQ(r.headers.value("authorization"), "Basic " + QByteArray("site:word").toBase64());
}

struct StatusCase {
    int status;
    QByteArray reason;
    QByteArray body;
};

TEST_F(HttpClientTest, ErrorStatusesAreAnswersWithTheirBody) {
    const StatusCase cases[] = {
        {200, "OK", "data"},
        {404, "Not Found", "<HTML>missing</HTML>"},
        {500, "Internal Server Error", "<HTML>broken</HTML>"},
        {302, "Found", ""},  // redirects are not followed
        {204, "No Content", ""},
    };
    for (const StatusCase& c : cases) {
        HttpAnswer a = testing::http_answer(c.status, c.reason, c.body);
        // Only the 302 case gets a Location header, so the redirect has a real target and is still
        // not followed.
        if (c.status == 302) a.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        server.route("/f", a);
        const Outcome o = rec.get(url("/f"));
        EXPECT_EQ(o.error, 0) << c.status;
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.reason, c.reason) << c.status;
        EXPECT_EQ(o.body, c.body) << c.status;
        EXPECT_EQ(o.ends, 1) << c.status;
    }
    // There are five cases, so five requests; a followed redirect would have added a sixth.
    EXPECT_EQ(server.requests().size(), 5) << "one request per GET, the redirect not followed";
}

struct ProxyCase {
    const char* name;
    QString user;
    QString password;
    int error;
    int status;
};

TEST_F(HttpClientTest, ProxyWithBasicLogin) {
    // The password holds a colon, which checks that it is sent whole after the first "user:"
    // separator.
    server.requireProxyLogin("puser", "p:ss");
    server.route("/upd/a.bin", testing::http_answer(200, "OK", "via proxy"));
    const ProxyCase cases[] = {
        {"right login", "puser", "p:ss", 0, 200},
        {"wrong password", "puser", "nope", http_error::ProxyAuth, 407},
        {"no login", "", "", http_error::ProxyAuth, 407},
    };
    for (const ProxyCase& c : cases) {
        // Each case uses a fresh client and recorder, so no proxy setting or result carries over
        // from the case before.
        HttpClient client;
        HttpRecorder r(client);
        client.setProxy(HttpProxy{"127.0.0.1", server.port(), c.user, c.password});
        const Outcome o = r.get(QUrl("http://updates.example.test/upd/a.bin"));
        EXPECT_EQ(o.error, c.error) << c.name << ": " << o.reason.toStdString();
        if (c.error == 0) {
            EXPECT_EQ(o.status, c.status) << c.name;
            EXPECT_EQ(o.body, "via proxy") << c.name;
        }
        // Whatever text the client reports must never echo the proxy password.
        EXPECT_FALSE(o.reason.contains("p:ss")) << c.name;
    }
    // The proxy saw absolute targets and, for the right login, the credentials.
    bool authorised = false;
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.target, "http://updates.example.test/upd/a.bin");
        // The |= is needed because only the right-login request carries this exact header; the
        // others carry a wrong one or none.
        authorised |= r.headers.value("proxy-authorization") ==
                      "Basic " + QByteArray("puser:p:ss").toBase64();
    }
    EXPECT_TRUE(authorised);
}

struct FailureCase {
    const char* name;
    // setup may configure both the server and the client, and returns the URL to fetch.
    std::function<QUrl(ScriptedHttpServer&, HttpClient&)> setup;
    std::function<void(HttpClient&)> during;  // run once the request is under way
    int error;
};

TEST_F(HttpClientTest, FailuresOfTheRequestItself) {
    const FailureCase cases[] = {
        {"refused", [](auto&, auto&) { return QUrl(QString("http://127.0.0.1:%1/x").arg(testing::free_port())); },
         nullptr, http_error::Transport},
        {"dropped mid-body",
         [](auto& s, auto&) {
             HttpAnswer a = testing::http_answer(200, "OK", QByteArray(10000, 'x'));
             // The server drops the connection partway through the 10000-byte body, after the
             // headers promised more.
             a.dropAfter = 100;
             s.route("/drop", a);
             return QUrl(QString("http://127.0.0.1:%1/drop").arg(s.port()));
         },
         nullptr, http_error::Transport},
        {"silent peer",
         [](auto& s, auto& c) {
             HttpAnswer a = testing::http_answer(200, "OK", "never");
             a.stall = true;
             s.route("/stall", a);
             // The short timeout lets the stalled answer trip the client's own timeout, not the
             // test's wait.
             c.setTimeout(300ms);
             return QUrl(QString("http://127.0.0.1:%1/stall").arg(s.port()));
         },
         nullptr, http_error::Timeout},
        {"aborted",
         [](auto& s, auto&) {
             HttpAnswer a = testing::http_answer(200, "OK", "never");
             a.stall = true;
             s.route("/stall", a);
             return QUrl(QString("http://127.0.0.1:%1/stall").arg(s.port()));
         },
         [](auto& c) { c.abort(); }, http_error::Aborted},
    };
    for (const FailureCase& c : cases) {
        HttpClient client;
        HttpRecorder r(client);
        client.setUrl(c.setup(server, client));
        ASSERT_TRUE(client.get().ok()) << c.name;
        if (c.during) {
            // The abort waits until the server holds the request, plus 50 ms, so it hits a request
            // that is already in flight.
            ASSERT_TRUE(wait_until([&] { return server.requests().size() > 0; })) << c.name;
            testing::spin(50ms);
            c.during(client);
            // The check runs before any further event-loop spin, so abort must report completion
            // synchronously.
            EXPECT_TRUE(r.out.finished) << c.name << ": abort reports at once";
        }
        ASSERT_TRUE(wait_until([&] { return r.out.finished; })) << c.name;
        EXPECT_EQ(r.out.error, c.error) << c.name << ": " << r.out.reason.toStdString();
        // A failed request must never emit documentEnd, even after partial data as in the dropped
        // case.
        EXPECT_EQ(r.out.ends, 0) << c.name;
        // The client must be idle again after a failure, ready for the next get.
        EXPECT_FALSE(client.busy()) << c.name;
    }
}

TEST_F(HttpClientTest, RefusesToStartWhatCannotBeSentSafely) {
    // A scheme other than http is refused at start.
    http.setUrl(QUrl("ftp://127.0.0.1/x"));
    EXPECT_FALSE(http.get().ok());
    http.setUrl(url("/x"));
    // A CRLF in a header value would start a second header line, so the request is refused before
    // anything is sent.
    http.setHeader("X-Note", "a\r\nInjected: yes");
    EXPECT_FALSE(http.get().ok());

    HttpClient second;
    second.setUrl(url("/x"));
    ASSERT_TRUE(second.get().ok());
    // A second get while the first is under way is refused and does not disturb the first.
    EXPECT_FALSE(second.get().ok()) << "one request at a time";
    EXPECT_TRUE(wait_until([&] { return !second.busy(); }));
    // Exactly one request reached the server, so the three refused starts sent nothing.
    EXPECT_EQ(server.requests().size(), 1);
}

}  // namespace
}  // namespace net
