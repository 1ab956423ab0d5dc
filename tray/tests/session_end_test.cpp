// The session end on both platform families against the real dispatcher stand-in and the
// recording starters, and the end of the process that follows it.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "platform/lock.h"
#include "tray/tests/tray_fixture.h"

namespace tray::testing {
namespace {

enum class Dispatcher { None, Running, Stuck };

struct Row {
    const char* name;
    int platform;
    bool logoff;
    const char* ntservice;  // [General] installasntservice; nullptr: missing
    const char* service95;  // [General] installas95service
    const char* hide;       // [General] HideVarnholtServiceWindow
    Dispatcher dispatcher;
    const char* stop_request;                // semaphores left: t, z, E
    std::optional<fakes::Start> restart;     // the program started for the next session
    bool timed_out;                          // the bounded wait passed
};

TEST(TraySessionEnd, StopsScanningAndRestartsTheDispatcherAtA95LogOff) {
    // The dispatcher stand-in consumes tesmurak.sem when it ends, so a stop request it obeyed
    // leaves "zE".
    const fakes::Start falmord{"Falmord.exe", "", {"<dir>/Tesmurak.exe"}};
    const fakes::Start yorbat{"Yorbat.exe", "", {"-d"}};
    const Row rows[] = {
        {"NT shut-down without the service", 2, false, "0", nullptr, nullptr, Dispatcher::Running,
         "zE", std::nullopt, false},
        {"NT log-off, service key missing", 2, true, nullptr, nullptr, nullptr, Dispatcher::Running,
         "zE", std::nullopt, false},
        {"NT with the service", 2, false, "1", nullptr, nullptr, Dispatcher::Running, "",
         std::nullopt, false},
        {"NT, service key neither 0 nor 1", 2, true, "2", nullptr, nullptr, Dispatcher::Running, "",
         std::nullopt, false},
        {"95 log-off without the 9x service", 1, true, nullptr, "0", nullptr, Dispatcher::Running,
         "zE", std::nullopt, false},
        {"95 log-off, 9x service, hidden window", 1, true, nullptr, "1", "1", Dispatcher::Running,
         "zE", falmord, false},
        {"95 log-off, 9x service, window shown", 1, true, nullptr, "1", "0", Dispatcher::Running,
         "zE", yorbat, false},
        {"95 log-off, 9x service, hiding unset", 1, true, nullptr, "1", nullptr,
         Dispatcher::Running, "zE", falmord, false},
        {"95 log-off, 9x service, no dispatcher", 1, true, nullptr, "1", "1", Dispatcher::None, "",
         falmord, false},
        {"95 log-off, 9x service, dispatcher never stops", 1, true, nullptr, "1", "0",
         Dispatcher::Stuck, "tzE", yorbat, true},
        {"95 shut-down", 1, false, "0", "0", nullptr, Dispatcher::Running, "", std::nullopt, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Tray t;
        t.platform.set(r.platform);
        if (r.dispatcher == Dispatcher::Stuck) t.intervals.stop_wait_limit_ms = 300;
        t.p.install("Falmord.exe");
        t.p.install("Yorbat.exe");
        t.p.install_dispatcher();
        if (r.ntservice) t.p.set("General", "installasntservice", r.ntservice);
        if (r.service95) t.p.set("General", "installas95service", r.service95);
        if (r.hide) t.p.set("General", "HideVarnholtServiceWindow", r.hide);
        std::optional<platform::LockFile> stuck;
        if (r.dispatcher == Dispatcher::Running) {
            ASSERT_TRUE(t.p.start_dispatcher());
        }
        if (r.dispatcher == Dispatcher::Stuck) {
            auto lock = platform::LockFile::acquire(t.p.path("tesmurak.lck"));
            ASSERT_TRUE(lock);
            stuck.emplace(std::move(lock.value()));
        }
        t.create();

        EXPECT_TRUE(t.form->FormQueryEndSession(r.logoff));

        const bool stops = std::string(r.stop_request).find('z') != std::string::npos;
        if (r.dispatcher == Dispatcher::Running && !r.restart) {
            EXPECT_TRUE(t.p.wait_for_dispatcher(!stops));
        }
        EXPECT_EQ(t.p.stop_request(), r.stop_request);
        const std::vector<std::string> timed_out{"Timed out waiting for Varnholt to stop."};
        EXPECT_EQ(t.p.log_texts(), r.timed_out ? timed_out : std::vector<std::string>{});
        if (r.restart) {
            ASSERT_TRUE(t.p.wait_for_starts(1));
            fakes::Start expected = *r.restart;
            expected.working_directory = t.p.dir();
            for (auto& a : expected.arguments)
                if (a == "<dir>/Tesmurak.exe") a = t.p.path("Tesmurak.exe");
            EXPECT_EQ(t.p.starts(), std::vector<fakes::Start>{expected});
            if (!stuck) {
                EXPECT_TRUE(t.p.wait_for_dispatcher(true));  // running for the next user
            }
        } else {
            spin(std::chrono::milliseconds(100));
            EXPECT_TRUE(t.p.starts().empty());
        }
        EXPECT_FALSE(t.loop.terminated());  // the query alone does not end the program
    }
}

TEST(TraySessionEnd, TheEndDeletesTheIconAndEndsTheProgram) {
    Tray t;
    t.create();
    t.session.query(false);
    EXPECT_EQ(t.p.stop_request(), "tzE");
    EXPECT_FALSE(t.loop.terminated());
    t.icon.present = true;
    t.session.end();
    EXPECT_FALSE(t.icon.present);
    EXPECT_TRUE(t.loop.terminated());
}

// The platform's own session end: SIGTERM through the self-pipe into the event loop, and the
// session manager's request before it counted once.
TEST(TraySystemSessionEnd, SigtermAfterTheSessionManagersRequestQueriesOnce) {
    for (bool commit_first : {false, true}) {
        SCOPED_TRACE(commit_first ? "commit data, then SIGTERM" : "SIGTERM alone");
        auto session = SystemSessionEnd::install();
        ASSERT_TRUE(session) << session.error().text;
        std::vector<bool> queries;
        int ends = 0;
        QObject::connect(session.value().get(), &SessionEnd::queryEndSession,
                         [&](bool logoff) { queries.push_back(logoff); });
        QObject::connect(session.value().get(), &SessionEnd::endSession, [&] { ++ends; });
        EXPECT_FALSE(SystemSessionEnd::install());  // one handler per process
        if (commit_first) session.value()->commit_data_requested();
        ::raise(SIGTERM);
        ASSERT_TRUE(wait_until([&] { return ends == 1; }));
        EXPECT_EQ(queries, commit_first ? std::vector<bool>{true} : std::vector<bool>{false});
    }
}

}  // namespace
}  // namespace tray::testing
