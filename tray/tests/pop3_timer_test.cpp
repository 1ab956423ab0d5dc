// The POP3 timer: Lombrit.dat, the DNS probe (a fake: no test waits on a real resolver) and the
// start of the POP3 fetcher stand-in; the icon timer and the registered messages of the window.
#include <gtest/gtest.h>

#include <filesystem>

#include "tray/tests/tray_fixture.h"

namespace tray::testing {
namespace {

namespace fs = std::filesystem;

TEST(TrayPop3Timer, LombritDecidesTheIntervalAndTheLookupTheStart) {
    struct Row {
        const char* name;
        const char* active;  // nullptr: no Lombrit.dat
        const char* minutes;
        int dns_error;
        const char* probe_host;  // [Config] DnsProbeHost; nullptr: missing
        bool logs;
        QStringList lookups;
        bool starts;
        int interval_ms;
    } rows[] = {
        {"no Lombrit.dat", nullptr, nullptr, 0, nullptr, false, {}, false, 20},
        {"active, host resolves", "1", "5", 0, nullptr, true, {"pop3.example.com"}, true, 300000},
        {"active, own probe host", "1", "2", 0, "mail.example.org", true, {"mail.example.org"}, true,
         120000},
        {"active, lookup fails", "1", "5", 1, nullptr, true, {"pop3.example.com"}, false, 300000},
        {"inactive", "0", "5", 0, nullptr, false, {}, false, 300000},
        {"active, minutes not a number", "1", "abc", 0, nullptr, true, {"pop3.example.com"}, true, 0},
        {"active, minutes missing", "1", nullptr, 0, nullptr, true, {"pop3.example.com"}, true, 0},
        {"active, minutes negative", "1", "-5", 0, nullptr, true, {"pop3.example.com"}, true, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Tray t;
        t.intervals.pop3_start_ms = 20;
        t.p.install("Irvesk.exe");
        if (r.active) t.p.set_lombrit("Active", r.active);
        if (r.minutes) t.p.set_lombrit("IrveskdownloadTimer", r.minutes);
        if (r.probe_host) t.p.set("Config", "DnsProbeHost", r.probe_host);
        t.dns.setAnswer(r.dns_error);
        t.create();
        const auto& timer = t.form->pop3_timer().timer();
        // The first tick and the lookup's answer have come once the timer runs again with the
        // interval of the settings; without Lombrit.dat a tick leaves nothing to wait for.
        ASSERT_TRUE(wait_until([&] {
            return timer.interval() == r.interval_ms && timer.enabled() &&
                   t.dns.hosts().size() == r.lookups.size();
        }));
        spin(std::chrono::milliseconds(150));  // further ticks change nothing
        EXPECT_EQ(t.p.log_texts(), r.logs ? std::vector<std::string>{"checking internet connection..."}
                                          : std::vector<std::string>{});
        EXPECT_EQ(t.dns.hosts(), r.lookups);
        EXPECT_EQ(timer.interval(), r.interval_ms);
        EXPECT_TRUE(timer.enabled());
        if (r.starts) {
            ASSERT_TRUE(t.p.wait_for_starts(1));
            EXPECT_EQ(t.p.starts(), (std::vector<fakes::Start>{{"Irvesk.exe", t.p.dir(), {}}}));
        } else {
            EXPECT_TRUE(t.p.starts().empty());
        }
    }
}

TEST(TrayPop3Timer, SuspendedWhileTheLookupRuns) {
    Tray t;
    t.intervals.pop3_start_ms = 20;
    t.p.set_lombrit("Active", "1");
    t.p.set_lombrit("IrveskdownloadTimer", "1");
    t.dns.hold(true);
    t.create();
    const auto& timer = t.form->pop3_timer().timer();
    ASSERT_TRUE(wait_until([&] { return !timer.enabled(); }));
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(t.dns.hosts().size(), 1);  // no second tick while it waits
    t.dns.release();
    EXPECT_TRUE(timer.enabled());
    EXPECT_EQ(timer.interval(), 60000);
    // No Irvesk.exe here: started without a test, the start fails quietly.
    spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(t.take_boxes().empty());
}

TEST(TrayIconTimer, RetriesEverySecondUntilTheShellTakesTheIcon) {
    Tray t;
    t.icon.available = false;
    t.create();
    ASSERT_TRUE(wait_until([&] { return t.icon.adds >= 3; }));
    EXPECT_TRUE(t.form->icon_timer().running());
    EXPECT_FALSE(t.icon.present);

    ASSERT_TRUE(t.p.start_dispatcher());
    t.icon.available = true;
    ASSERT_TRUE(wait_until([&] { return t.icon.present; }));
    EXPECT_FALSE(t.form->icon_timer().enabled());
    EXPECT_EQ(t.icon.shown, IconName::MAINICON);
    EXPECT_EQ(t.icon.tip, "Varnholt Admin");
    const int adds = t.icon.adds;
    spin(std::chrono::milliseconds(150));
    EXPECT_EQ(t.icon.adds, adds);
}

TEST(TrayRegisteredMessages, EnabledAndDisabledFollowTheDispatcher) {
    Tray t;
    t.create();
    ASSERT_TRUE(wait_until([&] { return t.icon.present; }));
    EXPECT_EQ(t.icon.shown, IconName::XDISABLE);

    t.form->on_registered_message("UM_VARNHOLTENABLED");  // no dispatcher: nothing
    EXPECT_TRUE(t.icon.modified.empty());
    t.form->on_registered_message("UM_VARNHOLTDISABLED");
    EXPECT_EQ(t.icon.modified, std::vector<IconName>{IconName::XDISABLE});

    ASSERT_TRUE(t.p.start_dispatcher());
    t.form->on_registered_message("UM_VARNHOLTDISABLED");  // it runs: nothing
    t.form->on_registered_message("UM_SOMETHINGELSE");
    EXPECT_EQ(t.icon.modified, std::vector<IconName>{IconName::XDISABLE});
    t.form->on_registered_message("UM_VARNHOLTENABLED");
    EXPECT_EQ(t.icon.modified, (std::vector<IconName>{IconName::XDISABLE, IconName::MAINICON}));
}

TEST(TrayVereDorLog, ALogThatCannotBeWrittenShowsItsBoxAndTheProgramGoesOn) {
    Tray t;
    fs::create_directory(t.p.path("log"));
    fs::create_directory(t.p.path("log/VereDor.log"));  // a directory: no file can be opened
    t.p.set("Config", "LogFilePath", t.p.path("log"));
    t.p.set("Config", "ConnectViaProxy", "1");  // the start-up checks log
    t.create();
    const auto boxes = t.take_boxes();
    ASSERT_EQ(boxes.size(), 3u);  // address, port, and the port again as no number
    for (const auto& b : boxes)
        EXPECT_EQ(b.box, (platform::qt::Box{platform::qt::Icon::Information, "Information",
                                            "Cannot access VereDOR.log", platform::qt::Button::Ok}));
    EXPECT_FALSE(t.loop.terminated());

    // The next check reads LogFilePath again: a directory that is gone means the program's.
    fs::remove_all(t.p.path("log"));
    t.form->version_check().UpdateTimer();
    t.form->updatelog("after");
    EXPECT_TRUE(t.take_boxes().empty());
    EXPECT_EQ(t.p.log_texts(), std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace tray::testing
