// The menu: its items at set-up, what each opening refreshes, every action with its box when
// the program is missing, the log viewers, the scanning toggle against the real dispatcher
// stand-in, and Exit.
#include <QDir>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "platform/lock.h"
#include "tray/tests/tray_fixture.h"

namespace tray::testing {
namespace {

namespace fs = std::filesystem;
using platform::qt::Box;
using platform::qt::Button;
using platform::qt::Buttons;
using platform::qt::Icon;
using platform::qt::RecordedBox;
using Item = QAction* PopupMenuItems::*;

std::string text(const QAction* a) { return a->text().toStdString(); }

TEST(TrayPopupMenu, ItemsInOrderWithTheirCaptionsHintsAndStates) {
    Tray t;
    t.create();
    const PopupMenuItems& m = t.form->menu();
    EXPECT_EQ(m.PopupMenu->objectName(), "PopupMenu");
    struct Row {
        const char* name;
        const char* caption;  // nullptr: a separator
        const char* hint;
        bool enabled, visible;
    } top[] = {
        {"VarnholtAdministrator1", "Varnholt Administrator", "Start Varnholt Admin Screen", true, true},
        {"DownloadMails1", "Download POP3 Mails", "", false, false},  // hidden: not choosable
        {"VarnholtUpdate1", "Download AntiVirus Update", "AntiVirus Update From Internet", true, true},
        {"N6", nullptr, "", true, true},
        {"MailDorvikano1", "Mail Debug Information", "", true, true},
        {"ViewLogs1", "View Log Files", "", true, true},
        {"N1", nullptr, "", true, true},
        {"InstallVarnholtasservice1", "Install Varnholt as Service", "Installs Varnholt Service", true, true},
        {"StopVarnholtService1", "Remove Varnholt as Service", "Removes Varnholt Service", true, true},
        {"N2", nullptr, "", true, true},
        {"VarnholtEnabled1", "Varnholt Enabled", "", false, true},
        {"autodownload", "AutoDownload is Disabled", "AutoDownload Status", false, true},
        {"N5", nullptr, "", true, true},
        {"Varnholtdisable", "Varnholt ", "", true, true},
        {"N3", nullptr, "", true, true},
        {"exit1", "Exit", "Shutdown Varnholt", true, true},
        {"N4", nullptr, "", true, true},
    };
    const Row logs[] = {
        {"ViewVarnholtLogs1", "View Varnholt Log", "", true, true},
        {"ViewVeredorlog", "View VereDOR Log", "", true, true},
        {"ViewFTPLog1", "View Download Log", "", true, true},
    };
    auto check = [](const QList<QAction*>& actions, const auto& rows) {
        ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(rows)));
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const QAction* a = actions[static_cast<qsizetype>(i)];
            const Row& r = rows[i];
            SCOPED_TRACE(r.name);
            EXPECT_EQ(a->objectName().toStdString(), r.name);
            EXPECT_EQ(a->isSeparator(), r.caption == nullptr);
            if (r.caption) {
                EXPECT_EQ(text(a), r.caption);
            }
            EXPECT_EQ(a->statusTip().toStdString(), r.hint);
            EXPECT_EQ(a->isEnabled(), r.enabled);
            EXPECT_EQ(a->isVisible(), r.visible);
        }
    };
    check(m.PopupMenu->actions(), top);
    check(m.ViewLogs1->actions(), logs);
    EXPECT_EQ(m.ViewLogs1->menuAction(), m.PopupMenu->actions()[5]);
}

TEST(TrayPopupMenu, EveryOpeningRefreshesCaptionsAndStates) {
    Tray t;
    t.p.install("Irvesk.exe");
    t.create();
    const PopupMenuItems& m = t.form->menu();

    struct Services {
        int platform;
        const char* nt;
        const char* w95;
        bool install_enabled;
    } services[] = {
        {2, "1", "0", false}, {2, "0", "1", true}, {2, nullptr, "1", true},
        {1, "1", "0", true},  {1, "0", "1", false}, {1, "1", nullptr, true},
    };
    for (const auto& s : services) {
        SCOPED_TRACE(::testing::Message() << "platform " << s.platform << " nt " << (s.nt ? s.nt : "-")
                                          << " 95 " << (s.w95 ? s.w95 : "-"));
        Tray u;
        u.platform.set(s.platform);
        if (s.nt) u.p.set("General", "installasntservice", s.nt);
        if (s.w95) u.p.set("General", "installas95service", s.w95);
        u.create();
        u.open_menu();
        EXPECT_EQ(u.form->menu().InstallVarnholtasservice1->isEnabled(), s.install_enabled);
        EXPECT_EQ(u.form->menu().StopVarnholtService1->isEnabled(), !s.install_enabled);
    }

    struct Caption {
        const char* section;
        const char* key;
        const char* value;  // nullptr: missing
        QAction* item;
        const char* caption;
    } captions[] = {
        {"General", "Enabled", "0", m.Varnholtdisable, "Enable Varnholt "},
        {"General", "Enabled", nullptr, m.Varnholtdisable, "Disable Varnholt"},
        {"General", "Enabled", "1", m.Varnholtdisable, "Disable Varnholt"},
        {"General", "Enabled", "\"0 \"", m.Varnholtdisable, "Disable Varnholt"},
        {"Config", "Automaticdownload", "1", m.autodownload, "AutoDownload is Enabled"},
        {"Config", "Automaticdownload", "0", m.autodownload, "AutoDownload is Disabled"},
        {"Config", "Automaticdownload", "yes", m.autodownload, "AutoDownload is Disabled"},
    };
    for (const auto& c : captions) {
        SCOPED_TRACE(::testing::Message() << c.key << "=" << (c.value ? c.value : "(missing)"));
        if (c.value)
            t.p.set(c.section, c.key, c.value);
        else
            t.p.remove(c.section, c.key);
        t.open_menu();
        EXPECT_EQ(text(c.item), c.caption);
        m.PopupMenu->hide();
    }

    // The POP3 item: Lombrit.dat and Irvesk.exe decide; without Lombrit.dat it stays as it was.
    struct Pop3 {
        bool lombrit, fetcher;
        const char* active;
        bool visible, enabled;
        const char* caption;
    } pop3[] = {
        {false, true, nullptr, false, false, "Download POP3 Mails"},
        {true, true, "1", true, true, "Download POP3 Mails"},
        {true, true, "0", true, false, "POP3 Downloader Inactive"},
        {false, true, nullptr, true, false, "POP3 Downloader Inactive"},
        {true, true, " 1", true, true, "Download POP3 Mails"},
        {true, false, "1", false, false, "Download POP3 Mails"},
        {false, false, nullptr, false, false, "Download POP3 Mails"},
    };
    for (const auto& r : pop3) {
        SCOPED_TRACE(::testing::Message() << "Lombrit.dat " << r.lombrit << " Irvesk.exe "
                                          << r.fetcher << " Active " << (r.active ? r.active : "-"));
        fs::remove(t.p.path("Lombrit.dat"));
        if (r.lombrit) t.p.set_lombrit("Active", r.active);
        if (!r.fetcher) fs::remove(t.p.path("Irvesk.exe"));
        t.open_menu();
        EXPECT_EQ(m.DownloadMails1->isVisible(), r.visible);
        EXPECT_EQ(m.DownloadMails1->isEnabled(), r.enabled);
        EXPECT_EQ(text(m.DownloadMails1), r.caption);
        m.PopupMenu->hide();
    }
}

TEST(TrayPopupMenu, DispatcherStateFromTheProbeAndAStaleLockDeleted) {
    Tray t;
    t.create();
    const PopupMenuItems& m = t.form->menu();

    t.p.write("tesmurak.lck", "");  // left by a dispatcher that crashed
    t.open_menu();
    EXPECT_FALSE(t.p.exists("tesmurak.lck"));
    EXPECT_EQ(text(m.VarnholtEnabled1), "Varnholt is Inactive");
    EXPECT_EQ(t.icon.shown, IconName::XDISABLE);
    EXPECT_FALSE(t.form->dispatcher_running());
    m.PopupMenu->hide();

    ASSERT_TRUE(t.p.start_dispatcher());
    t.open_menu();
    EXPECT_TRUE(t.p.dispatcher_runs());
    EXPECT_EQ(text(m.VarnholtEnabled1), "Varnholt is Active");
    EXPECT_EQ(t.icon.shown, IconName::MAINICON);
    EXPECT_TRUE(t.form->dispatcher_running());
}

struct ActionRow {
    const char* name;
    int platform;
    Item item;
    const char* program;  // the program the item starts
    std::vector<std::string> arguments;
    Icon box_icon;        // the box when the program is missing
    const char* box;
};

TEST(TrayMenuActions, StartTheirProgramOrShowTheMissingProgramBox) {
    const ActionRow rows[] = {
        {"administrator", 2, &PopupMenuItems::VarnholtAdministrator1, "Quadrel.exe", {},
         Icon::Error, "Cannot find Quadrel.exe!"},
        {"update", 2, &PopupMenuItems::VarnholtUpdate1, "download.exe", {"/a"}, Icon::Error,
         "Cannot find Download.exe!"},
        {"debug information", 2, &PopupMenuItems::MailDorvikano1, "Dorvikan.exe", {},
         Icon::Information, "Unable to find DORVIKAN.EXE. Failed to create debug information."},
        {"POP3 mails", 2, &PopupMenuItems::DownloadMails1, "Irvesk.exe", {}, Icon::Error,
         "Cannot find Irvesk.exe!"},
        {"install on NT", 2, &PopupMenuItems::InstallVarnholtasservice1, "Purneska.exe",
         {"-install"}, Icon::Error, "Cannot find Purneska.exe!"},
        {"install on 95", 1, &PopupMenuItems::InstallVarnholtasservice1, "Chavorin.exe",
         {"-install"}, Icon::Error, "Cannot find Chavorin.exe!"},
        {"remove on NT", 2, &PopupMenuItems::StopVarnholtService1, "Purneska.exe", {"-remove"},
         Icon::Error, "Cannot find Purneska.exe!"},
        {"remove on 95", 1, &PopupMenuItems::StopVarnholtService1, "Chavorin.exe", {"-remove"},
         Icon::Error, "Cannot find Chavorin.exe!"},
    };
    for (const auto& r : rows) {
        for (bool present : {true, false}) {
            SCOPED_TRACE(::testing::Message() << r.name << (present ? ", present" : ", missing"));
            Tray t;
            t.platform.set(r.platform);
            if (present) {
                if (std::string(r.program) == "Purneska.exe" || std::string(r.program) == "Chavorin.exe" ||
                    std::string(r.program) == "Irvesk.exe")
                    t.p.install(r.program);
                else
                    t.p.install_recorder(r.program);
            }
            // Both service items are enabled only one at a time: the settings choose the one.
            const char* key = r.platform == 2 ? "installasntservice" : "installas95service";
            t.p.set("General", key, r.item == &PopupMenuItems::StopVarnholtService1 ? "1" : "0");
            t.create();
            t.choose(t.form->menu().*r.item);
            if (present) {
                ASSERT_TRUE(t.p.wait_for_starts(1));
                const fakes::Start expected{r.program, t.p.dir(), r.arguments};
                EXPECT_EQ(t.p.starts(), std::vector<fakes::Start>{expected});
                EXPECT_TRUE(t.take_boxes().empty());
            } else {
                const std::string title = r.box_icon == Icon::Information ? "Information" : "Error";
                const RecordedBox expected{Box{r.box_icon, title, r.box, Button::Ok}, Button::Ok};
                EXPECT_EQ(t.take_boxes(), std::vector<RecordedBox>{expected});
                spin(std::chrono::milliseconds(50));
                EXPECT_TRUE(t.p.starts().empty());
            }
        }
    }
}

// Where the dispatcher's service cannot be installed (no systemd, not root), the service items
// say why and what to run, and start nothing.
TEST(TrayMenuActions, TheServiceItemsSayWhatToRunWhereTheServiceCannotBeInstalled) {
    const struct {
        Item item;
        const char* installed;
        std::string text;  // after the program directory
    } rows[] = {
        {&PopupMenuItems::InstallVarnholtasservice1, "0",
         "Cannot install Varnholt as a service: systemd does not run on this machine.\n"
         "Where systemd runs, run as root:\n<dir>/Purneska.exe -install\n"
         "Without the service, <dir>/Yorbat.exe starts the dispatcher."},
        {&PopupMenuItems::StopVarnholtService1, "1",
         "Cannot remove Varnholt as a service: systemd does not run on this machine.\n"
         "Where systemd runs, run as root:\n<dir>/Purneska.exe -remove"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.installed);
        Tray t;
        t.platform.problem = "systemd does not run on this machine";
        t.p.install("Purneska.exe");
        t.p.set("General", "installasntservice", r.installed);
        t.create();
        t.choose(t.form->menu().*r.item);
        std::string text = r.text;
        for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;)
            text.replace(at, 5, t.p.dir());
        const RecordedBox expected{Box{Icon::Information, "Information", text, Button::Ok},
                                   Button::Ok};
        EXPECT_EQ(t.take_boxes(), std::vector<RecordedBox>{expected});
        spin(std::chrono::milliseconds(50));
        EXPECT_TRUE(t.p.starts().empty());
    }
}

TEST(TrayMenuActions, DoubleClickStartsTheConsole) {
    Tray t;
    t.create();
    t.icon.click(TrayMouse::LeftDoubleClick);
    EXPECT_EQ(t.take_boxes().at(0).box.text, "Cannot find Quadrel.exe!");
    t.p.install_recorder("Quadrel.exe");
    t.icon.click(TrayMouse::LeftDoubleClick);
    t.icon.click(TrayMouse::Other);
    ASSERT_TRUE(t.p.wait_for_starts(1));
    spin(std::chrono::milliseconds(50));
    EXPECT_EQ(t.p.starts(), (std::vector<fakes::Start>{{"Quadrel.exe", t.p.dir(), {}}}));
    EXPECT_FALSE(t.form->menu().PopupMenu->isVisible());
}

TEST(TrayMenuActions, RemovingTheNtServiceWaitsForTheDispatcherWithABound) {
    // With the dispatcher stand-in running, the wrapper's removal ends it and the wait returns.
    Tray t;
    t.p.install("Purneska.exe");
    t.p.set("General", "installasntservice", "1");
    ASSERT_TRUE(t.p.start_dispatcher());
    t.create();
    t.choose(t.form->menu().StopVarnholtService1);
    EXPECT_FALSE(t.p.dispatcher_runs());  // the wait blocked until it had ended
    EXPECT_TRUE(t.p.log_texts().empty()) << t.p.log_text();

    // A lock that is never released: the wait ends at its bound with a log line.
    Tray u;
    u.p.install("Purneska.exe");
    u.p.set("General", "installasntservice", "1");
    u.intervals.stop_wait_limit_ms = 300;
    auto held = platform::LockFile::acquire(u.p.path("tesmurak.lck"));
    ASSERT_TRUE(held);
    u.create();
    u.choose(u.form->menu().StopVarnholtService1);
    EXPECT_EQ(u.p.log_texts(), std::vector<std::string>{"Timed out waiting for Varnholt to stop."});
}

TEST(TrayLogViewers, OpenTheLogThatExistsOrSayItIsEmpty) {
    struct Row {
        const char* name;
        Item item;
        std::function<void(ProgramDir&)> setup;  // before the start
        std::string opened;                       // relative to the program directory
        const char* box;
    } rows[] = {
        {"report log in ReportDirectory", &PopupMenuItems::ViewVarnholtLogs1,
         [](ProgramDir& p) {
             fs::create_directory(p.path("reports"));
             p.set("General", "ReportDirectory", p.path("reports"));
             p.write("reports/REPORT.LOG", "x");
             p.write("Report.log", "x");
         },
         "reports/REPORT.LOG", nullptr},
        {"empty ReportDirectory", &PopupMenuItems::ViewVarnholtLogs1,
         [](ProgramDir& p) {
             p.set("General", "ReportDirectory", "");
             p.write("Report.log", "x");
         },
         "Report.log", nullptr},
        {"ReportDirectory names no directory", &PopupMenuItems::ViewVarnholtLogs1,
         [](ProgramDir& p) {
             p.set("General", "ReportDirectory", p.path("missing"));
             p.write("Report.log", "x");
         },
         "Report.log", nullptr},
        {"no report log", &PopupMenuItems::ViewVarnholtLogs1, [](ProgramDir&) {}, "",
         "Report.log is empty."},
        {"VereDor.log in LogFilePath", &PopupMenuItems::ViewVeredorlog,
         [](ProgramDir& p) {
             fs::create_directory(p.path("log"));
             p.set("Config", "LogFilePath", p.path("log"));
             p.write("log/VereDor.log", "x");
         },
         "log/VereDor.log", nullptr},
        {"no VereDor.log", &PopupMenuItems::ViewVeredorlog, [](ProgramDir&) {}, "",
         "Veredor.log is empty."},
        {"Download.log in LogFilePath", &PopupMenuItems::ViewFTPLog1,
         [](ProgramDir& p) {
             fs::create_directory(p.path("log"));
             p.set("Config", "LogFilePath", p.path("log"));
             p.write("log/download.log", "x");
         },
         "log/download.log", nullptr},
        {"Download.log only in the program directory", &PopupMenuItems::ViewFTPLog1,
         [](ProgramDir& p) {
             fs::create_directory(p.path("log"));
             p.set("Config", "LogFilePath", p.path("log"));
             p.write("Download.log", "x");
         },
         "", "Download.log is empty."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Tray t;
        r.setup(t.p);
        t.create();
        t.choose(t.form->menu().*r.item);
        if (r.box) {
            const RecordedBox expected{Box{Icon::Information, "Information", r.box, Button::Ok},
                                       Button::Ok};
            EXPECT_EQ(t.take_boxes(), std::vector<RecordedBox>{expected});
            spin(std::chrono::milliseconds(50));
            EXPECT_TRUE(t.p.starts().empty());
        } else {
            ASSERT_TRUE(t.p.wait_for_starts(1));
            EXPECT_EQ(t.p.starts(),
                      (std::vector<fakes::Start>{{kOpener, t.p.dir(), {t.p.path(r.opened)}}}));
            EXPECT_TRUE(t.take_boxes().empty());
        }
    }
}

// Where the desktop's opener cannot be started, or starts and fails, each viewer shows its log in
// the tray's own window, the log's last line in view.
TEST(TrayLogViewers, WithoutAnOpenerShowTheLogInAWindowOfTheirOwn) {
    const struct {
        Item item;
        const char* file;
    } viewers[] = {
        {&PopupMenuItems::ViewVarnholtLogs1, "log/REPORT.LOG"},
        {&PopupMenuItems::ViewVeredorlog, "log/VereDor.log"},
        {&PopupMenuItems::ViewFTPLog1, "log/Download.log"},
    };
    for (const char* opener : {"no-such-opener", "/bin/false"}) {
        for (const auto& v : viewers) {
            SCOPED_TRACE(std::string(v.file) + " with the opener " + opener);
            Tray t;
            fs::create_directory(t.p.path("log"));
            t.p.set("General", "ReportDirectory", t.p.path("log"));
            t.p.set("Config", "LogFilePath", t.p.path("log"));
            t.p.write(v.file, "first line\r\n\xabthe last line\xbb\r\n");
            t.create();
            const ScopedEnv no_opener("VARNHOLT_OPEN_PROGRAM",
                                      opener[0] == '/' ? opener : t.p.path(opener));
            t.choose(t.form->menu().*v.item);
            const std::string file = t.p.path(v.file);
            ASSERT_TRUE(wait_until([&] { return t.form->log_windows().window(file) != nullptr; }));
            const platform::qt::LogViewer* window = t.form->log_windows().window(file);
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->text().endsWith(QString::fromUtf8("\u00abthe last line\u00bb\n")))
                << window->text().toStdString();
            EXPECT_TRUE(t.take_boxes().empty());
        }
    }
}

TEST(TrayScanningToggle, EnablesThroughTheStarterAndDisablesWithTheStopRequest) {
    Tray t;
    t.p.install("Yorbat.exe");
    t.p.install_dispatcher();
    t.p.set("General", "Enabled", "0");
    t.create();
    const PopupMenuItems& m = t.form->menu();

    t.choose(m.Varnholtdisable);
    EXPECT_EQ(t.p.get("General", "Enabled"), "1");
    EXPECT_EQ(t.icon.shown, IconName::MAINICON);
    ASSERT_TRUE(t.p.wait_for_dispatcher(true));  // the starter really started it
    EXPECT_EQ(t.p.starts(), (std::vector<fakes::Start>{{"Yorbat.exe", t.p.dir(), {}}}));
    EXPECT_TRUE(t.take_boxes().empty());

    const RecordedBox asked{{Icon::Question, "Varnholt Admin", "Do you wish to disable Varnholt?",
                             Button::Yes | Button::No},
                            Button::No};
    t.boxes.add_answer(Button::No);
    t.choose(m.Varnholtdisable);
    EXPECT_EQ(text(m.Varnholtdisable), "Disable Varnholt");
    EXPECT_EQ(t.take_boxes(), std::vector<RecordedBox>{asked});
    EXPECT_EQ(t.p.get("General", "Enabled"), "1");
    EXPECT_EQ(t.p.stop_request(), "");
    EXPECT_TRUE(t.p.dispatcher_runs());

    t.boxes.add_answer(Button::Yes);
    t.choose(m.Varnholtdisable);
    auto yes = asked;
    yes.answer = Button::Yes;
    EXPECT_EQ(t.take_boxes(), std::vector<RecordedBox>{yes});
    EXPECT_EQ(t.p.get("General", "Enabled"), "0");
    EXPECT_EQ(t.icon.shown, IconName::XDISABLE);
    EXPECT_TRUE(t.p.wait_for_dispatcher(false));  // the stop request ended it
    EXPECT_EQ(t.p.stop_request(), "zE");           // it consumed its own semaphore
}

TEST(TrayScanningToggle, RefusedForTheNtServiceAndAskedForAnyValueButZero) {
    Tray t;
    t.p.set("General", "Enabled", "1");
    t.p.set("General", "Installasntservice", "1");
    t.create();
    t.choose(t.form->menu().Varnholtdisable);
    const RecordedBox refused{{Icon::Information, "Information",
                               "Cannot disable Varnholt when installed as an NT service!", Button::Ok},
                              Button::Ok};
    EXPECT_EQ(t.take_boxes(), std::vector<RecordedBox>{refused});
    EXPECT_EQ(t.p.get("General", "Enabled"), "1");

    // "0 " is not "0": the toggle offers to disable. Without a dispatcher no stop request.
    t.p.set("General", "Installasntservice", "0");
    t.p.set("General", "Enabled", "\"0 \"");
    t.boxes.add_answer(Button::Yes);
    t.choose(t.form->menu().Varnholtdisable);
    const auto boxes = t.take_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].box.text, "Do you wish to disable Varnholt?");
    EXPECT_EQ(t.p.get("General", "Enabled"), "0");
    EXPECT_EQ(t.p.stop_request(), "");
}

TEST(TrayExit, ActsOnTheStateTheMenuFound) {
    struct Row {
        const char* name;
        bool dispatcher_at_opening;
        bool dispatcher_after_opening;
        const char* ntservice;
        std::vector<Button> answers;
        const char* question;  // nullptr: none asked
        bool ends;
        const char* stop_request;
        bool service_removed;
    } rows[] = {
        {"no dispatcher", false, false, nullptr, {}, nullptr, true, "", false},
        {"dispatcher started after the menu opened", false, true, nullptr, {}, nullptr, true, "",
         false},
        {"dispatcher, No", true, true, nullptr, {Button::No},
         "Varnholt will be stopped! Do you wish to continue?", false, "", false},
        {"dispatcher, Yes", true, true, nullptr, {Button::Yes},
         "Varnholt will be stopped! Do you wish to continue?", true, "zE", false},
        {"NT service, Yes", true, true, "1", {Button::Yes},
         "Varnholt Service will be removed! Do you wish to continue?", true, "zE", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Tray t;
        t.p.install("Purneska.exe");
        t.p.install_dispatcher();
        if (r.ntservice) t.p.set("General", "Installasntservice", r.ntservice);
        if (r.dispatcher_at_opening) {
            ASSERT_TRUE(t.p.start_dispatcher());
        }
        t.create();
        ASSERT_TRUE(wait_until([&] { return t.icon.present; }));
        t.open_menu();
        t.form->menu().PopupMenu->hide();
        if (r.dispatcher_after_opening && !r.dispatcher_at_opening) {
            ASSERT_TRUE(t.p.start_dispatcher());
        }
        for (Button b : r.answers) t.boxes.add_answer(b);
        t.form->menu().exit1->trigger();

        const auto boxes = t.take_boxes();
        if (r.question) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].box, (Box{Icon::Question, "Exit Varnholt", r.question,
                                         Button::Yes | Button::No}));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(t.loop.terminated(), r.ends);
        EXPECT_EQ(t.icon.present, !r.ends);
        if (r.stop_request[0]) {
            EXPECT_TRUE(t.p.wait_for_dispatcher(false));
        } else if (r.dispatcher_after_opening) {
            spin(std::chrono::milliseconds(200));
            EXPECT_TRUE(t.p.dispatcher_runs());
        }
        // The service wrapper's removal may leave tesmurak.sem after the dispatcher ended: the
        // request is told by the other two.
        std::string made = t.p.stop_request();
        std::erase(made, 't');
        EXPECT_EQ(made, r.stop_request);
        if (r.service_removed) {
            ASSERT_TRUE(t.p.wait_for_starts(1));
            EXPECT_EQ(t.p.starts(), (std::vector<fakes::Start>{{"Purneska.exe", t.p.dir(), {"-remove"}}}));
        } else {
            EXPECT_TRUE(t.p.starts().empty());
        }
    }
}

TEST(TrayPopupMenu, PictureOfTheOpenMenu) {
    Tray t;
    t.p.install("Irvesk.exe");
    t.p.set_lombrit("Active", "1");
    t.p.set("Config", "Automaticdownload", "1");
    ASSERT_TRUE(t.p.start_dispatcher());
    t.create();
    t.open_menu();
    QMenu* menu = t.form->menu().PopupMenu;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, static_cast<int>(kWait.count())));
    // The README's picture: rewritten under docs/ when VARNHOLT_UPDATE_SCREENSHOTS is set, so
    // that ordinary runs leave the work tree alone.
    const bool update = qEnvironmentVariableIsSet("VARNHOLT_UPDATE_SCREENSHOTS");
    const QString docs = QString(VARNHOLT_SOURCE_DIR) + "/docs";
    const QString shot = update ? docs + "/tray-menu.png" : QString::fromStdString(t.p.path("menu.png"));
    if (update) QDir().mkpath(docs);
    const QImage image = menu->grab().toImage();
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 200);
    EXPECT_TRUE(image.save(shot));
}

}  // namespace
}  // namespace tray::testing
