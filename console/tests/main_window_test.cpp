// The main window in process under the offscreen platform, over a temporary program and host
// directory: the caption, the tips, the menus and the tool bar, Flush Logs, the splash switch,
// the settings windows' frame (one per kind, the modified panel, the exit paths) and the
// activation handler. Message boxes and program starts are recorded.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "console/editini.h"
#include "console/main_window.h"
#include "console/tests/console_dir.h"
#include "platform/lock.h"
#include "platform/profile.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"

namespace console::testing {
namespace {

namespace fs = std::filesystem;
using platform::qt::Box;
using platform::qt::Button;
using platform::qt::Icon;
using platform::qt::RecordedBox;

RecordedBox box(Icon icon, std::string text, platform::qt::Buttons buttons, Button answer) {
    return {Box{icon, "Quadrel", std::move(text), buttons}, answer};
}
RecordedBox warning(std::string text) {
    return box(Icon::Warning, std::move(text), Button::Ok, Button::Ok);
}
RecordedBox question(std::string text, Button answer) {
    return box(Icon::Question, std::move(text), Button::Yes | Button::No, answer);
}
RecordedBox save_question(Button answer) {
    return box(Icon::Question, "Do You Wish To Save Changes? ",
               Button::Yes | Button::No | Button::Cancel, answer);
}

// A settings window as the frame sees one: a modified flag, a save that passes or fails its
// checks, and the close question of its own close box.
class TestWindow : public QWidget, public SettingsWindow {
public:
    TestWindow(ConsoleFrame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {}

    bool modified() const override { return modified_; }
    bool save() override {
        ++saves;
        if (!checks_pass) return false;
        set_modified(false);
        return true;
    }
    void discard() override {
        ++discards;
        set_modified(false);
    }
    void set_modified(bool on) {
        modified_ = on;
        frame_.show_modified(on);
    }

    bool checks_pass = true;
    int saves = 0;
    int discards = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (ask_save_before_close(*this, frame_.boxes()) == CloseAnswer::Stay) event->ignore();
    }

private:
    ConsoleFrame& frame_;
    bool modified_ = false;
};

// A program directory with its settings file and a host directory with its settings file.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        prog_ = dir_.path().toStdString() + "/prog";
        host_ = dir_.path().toStdString() + "/host";
        fs::create_directories(prog_ + "/log");
        fs::create_directories(host_);
        write_file(host_ + "/QUILLET.INI", "[Domain]\r\nDomainName=example.com\r\n");
        set("General", "Apppath", host_);
        set("General", "ReportDirectory", prog_ + "/log");
        set("General", "EnableTips", "1");
        set("General", "DisplaySplash", "1");
        ini_.consoledir = prog_;
    }

    void set(const char* section, const char* key, std::optional<std::string> value,
             const std::string& file = "varnholt.ini") {
        platform::profile::write(prog_ + "/" + file, section, key,
                                 value ? std::optional<std::string_view>(*value) : std::nullopt);
    }
    std::string get(const char* section, const char* key) {
        return platform::profile::read(prog_ + "/varnholt.ini", section, key);
    }

    // The main window; every kind of settings window opens a TestWindow.
    MainMenu& make() {
        window_ = std::make_unique<MainMenu>(ini_, boxes_, launcher_,
                                             [this](int code) { ended_.push_back(code); });
        for (WindowKind kind : {WindowKind::GeneralAdministration, WindowKind::ContentControl,
                                WindowKind::Compression, WindowKind::Messages})
            window_->set_window_factory(kind, [this](ConsoleFrame& frame, QWidget* parent) {
                ++created_;
                return new TestWindow(frame, parent);
            });
        return *window_;
    }
    MainMenu& load() {
        MainMenu& w = make();
        EXPECT_TRUE(w.MDIForm_Load());
        return w;
    }
    // Shown, with the first activation run.
    MainMenu& shown() {
        MainMenu& w = load();
        w.show();
        QApplication::processEvents();
        return w;
    }

    TestWindow* test_window(WindowKind kind) {
        return dynamic_cast<TestWindow*>(window_->window_of(kind));
    }
    QAction* action(const char* name) { return window_->findChild<QAction*>(name); }
    int sub_windows() {
        return static_cast<int>(window_->findChild<QMdiArea*>()->subWindowList().size());
    }
    void answer(std::initializer_list<Button> answers) {
        for (Button b : answers) boxes_.add_answer(b);
    }

    QTemporaryDir dir_;
    std::string prog_, host_;
    Editini ini_;
    platform::qt::RecordingMessageBoxes boxes_;
    platform::qt::RecordingLauncher launcher_;
    std::vector<int> ended_;
    int created_ = 0;
    std::unique_ptr<MainMenu> window_;
};

TEST_F(MainWindowTest, CaptionForEachSourceOfTheDomain) {
    const struct {
        const char* name;
        std::optional<std::string> domain, outbound, translat, version;
        std::string caption;
    } cases[] = {
        {"the host's domain", "example.com", "mail.example.com", std::nullopt, "4.2",
         "Varnholt Administrator v4.2 - example.com"},
        {"placeholder in another case, with blanks", " LocalHost ", "mail.example.com",
         "localhost=table.example.com\r\n", "4.2",
         "Varnholt Administrator v4.2 - mail.example.com"},
        {"placeholder without outbound domain", "localhost", std::nullopt,
         "# aliases\r\nother=x.example.com\r\nlocal host = table.example.com\r\n", "4.2",
         "Varnholt Administrator v4.2 - table.example.com"},
        {"no domain at all", std::nullopt, std::nullopt, "localhost=table.example.com\r\n", "4.2",
         "Varnholt Administrator v4.2 - table.example.com"},
        {"placeholder found nowhere", "localhost", "", "other=x.example.com\r\n", "4.2",
         "Varnholt Administrator v4.2 - localhost"},
        {"no version file", "example.com", std::nullopt, std::nullopt, std::nullopt,
         "Varnholt Administrator  - example.com"},
        {"blank version", "example.com", std::nullopt, std::nullopt, "  ",
         "Varnholt Administrator  - example.com"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string host = "[Domain]\r\n";
        if (k.domain) host += "Domainname=" + *k.domain + "\r\n";
        if (k.outbound) host += "[Special]\r\nOutBoundDomain=" + *k.outbound + "\r\n";
        write_file(host_ + "/QUILLET.INI", host);
        fs::remove(host_ + "/translat.dat");
        if (k.translat) write_file(host_ + "/translat.dat", *k.translat);
        fs::remove(prog_ + "/VERINFO.INI");
        if (k.version)
            write_file(prog_ + "/VERINFO.INI", "[General]\r\nVersion=" + *k.version + "\r\n");
        EXPECT_EQ(load().windowTitle().toStdString(), k.caption);
    }
}

TEST_F(MainWindowTest, LoadEndsTheConsoleWithoutItsSettingsFiles) {
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* text;
    } cases[] = {
        {"no settings file", [&] { fs::remove(prog_ + "/varnholt.ini"); },
         "Error opening Varnholt.ini!"},
        {"no host settings file", [&] { fs::remove(host_ + "/QUILLET.INI"); },
         "Unable to find Quillet.ini!"},
        {"no host directory", [&] { set("General", "Apppath", ""); },
         "Unable to find Quillet.ini!"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        boxes_.clear();
        k.damage();
        EXPECT_FALSE(make().MDIForm_Load());
        EXPECT_EQ(boxes_.shown(), std::vector<RecordedBox>{box(Icon::Error, k.text, Button::Ok,
                                                               Button::Ok)});
        EXPECT_EQ(created_, 0);
    }
}

TEST_F(MainWindowTest, TipsRotateThroughTheTimer) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> panel;  // after each tick
    } cases[] = {
        {"a comma splits a field and is lost", "first tip#second, with comma#\r\n",
         {"Tip: first tip", "Tip: secondwith comma", "Tip: first tip"}},
        {"no '#' shows nothing", "a tip without its end mark", {"", "", ""}},
        {"two '#' in a row leave the panel", "one##two#",
         {"Tip: one", "Tip: one", "Tip: two", "Tip: one"}},
        {"text after the last '#' is never shown", "one#tail",
         {"Tip: one", "Tip: one", "Tip: one"}},
        {"a quoted field keeps its comma", "\"one, quoted#\",two#",
         {"Tip: one, quoted", "Tip: two", "Tip: one, quoted"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(prog_ + "/tips.txt", k.text);
        MainMenu& w = shown();
        EXPECT_EQ(w.timer().interval(), 5000);
        std::vector<std::string> panel;
        for (std::size_t i = 0; i < k.panel.size(); ++i) {
            w.tip_timer_tick();
            EXPECT_TRUE(w.timer().running());
            panel.push_back(w.panel_text(2).toStdString());
        }
        EXPECT_EQ(panel, k.panel);
        EXPECT_EQ(boxes_.shown(), std::vector<RecordedBox>{});
    }
}

TEST_F(MainWindowTest, TipsOffOrMissingShowNothing) {
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "no tips file" : "tips switched off");
        write_file(prog_ + "/tips.txt", "a tip#");
        if (missing) fs::remove(prog_ + "/tips.txt");
        set("General", "EnableTips", missing ? "1" : "0");
        MainMenu& w = shown();
        w.tip_timer_tick();
        EXPECT_EQ(w.panel_text(2), QString());
        EXPECT_EQ(boxes_.shown(), std::vector<RecordedBox>{});
    }
}

// Qt activates the main window again whenever a box closes; the question about an unreadable
// tips file must not come back with each of those activations.
TEST_F(MainWindowTest, AnUnreadableTipsFileIsAskedAboutOncePerActivation) {
    fs::create_directory(prog_ + "/tips.txt");
    answer({Button::No});
    MainMenu& w = shown();
    for (int i = 0; i < 3; ++i) {
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&w, &activate);
        QApplication::processEvents();
    }
    const RecordedBox asked =
        question("Error reading tips from tips file. Do you wish to disable tips?", Button::No);
    EXPECT_EQ(boxes_.shown(), std::vector<RecordedBox>{asked});
    EXPECT_EQ(get("General", "EnableTips"), "1");

    // The return from one of the console's own windows is an activation of the original: it
    // asks again, and Yes switches the tips off.
    answer({Button::Yes});
    QTimer::singleShot(0, [] {
        if (QWidget* about = QApplication::activeModalWidget()) about->close();
    });
    w.run(Command::About);
    QApplication::processEvents();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&w, &activate);
    QApplication::processEvents();
    EXPECT_EQ(boxes_.shown().size(), 2u);
    EXPECT_EQ(get("General", "EnableTips"), "0");
}

TEST_F(MainWindowTest, AReloadOfTheTipsContinuesThePass) {
    write_file(prog_ + "/tips.txt", "one#two#three#");
    MainMenu& w = shown();
    w.tip_timer_tick();
    write_file(prog_ + "/tips.txt", "new#");
    w.LoadTips();
    w.tip_timer_tick();
    EXPECT_EQ(w.panel_text(2), QStringLiteral("Tip: two"));
    w.tip_timer_tick();
    w.tip_timer_tick();
    EXPECT_EQ(w.panel_text(2), QStringLiteral("Tip: new"));
}

TEST_F(MainWindowTest, SplashSwitch) {
    const struct {
        std::optional<std::string> stored;
        bool shown_on;       // the menu entry after the activation
        std::string written;  // by a click
    } cases[] = {
        {"1", true, "0"},
        {"0", false, "1"},
        {std::nullopt, false, "1"},
        {"yes", false, "1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stored.value_or("missing"));
        set("General", "DisplaySplash", k.stored);
        shown();
        QAction* item = action("mnusplash");
        EXPECT_EQ(item->isChecked(), k.shown_on);
        EXPECT_EQ(item->text().toStdString(),
                  k.shown_on ? "Splash Screen Enabled" : "Splash Screen Disabled");
        item->trigger();
        EXPECT_EQ(get("General", "DisplaySplash"), k.written);
        EXPECT_EQ(item->isChecked(), k.written == "1");
        EXPECT_EQ(item->text().toStdString(),
                  k.written == "1" ? "Splash Screen Enabled" : "Splash Screen Disabled");
    }
}

// Every menu item and tool-bar button that acts at once, with the programs and logs present and
// missing.
TEST_F(MainWindowTest, MenuItemsAndToolBarButtons) {
    struct Outcome {
        std::vector<std::vector<std::string>> started{};
        std::vector<std::string> opened{};
        std::vector<std::string> warnings{};
        std::optional<WindowKind> window{};
        bool ended = false;
    };
    const std::string nuvareld = prog_ + "/Nuvareld.exe";
    const std::string dorvikan = prog_ + "/Dorvikan.exe";
    const std::string help = prog_ + "/VHQUILLET.HLP";
    const std::string log = prog_ + "/log";
    const struct {
        const char* trigger;  // a menu item or a tool-bar position
        const char* tip;      // of a tool-bar button
        Outcome present, missing;
    } cases[] = {
        {"mnuscanner", nullptr, {.window = WindowKind::GeneralAdministration},
         {.window = WindowKind::GeneralAdministration}},
        {"mnucctrl", nullptr, {.window = WindowKind::ContentControl},
         {.window = WindowKind::ContentControl}},
        {"mnucompression", nullptr, {.window = WindowKind::Compression},
         {.window = WindowKind::Compression}},
        {"mnumessages", nullptr, {.window = WindowKind::Messages},
         {.window = WindowKind::Messages}},
        {"mnuexit", nullptr, {.ended = true}, {.ended = true}},
        {"mnuVarnholtLog", nullptr, {.opened = {log + "/REPORT.LOG"}},
         {.warnings = {"Log file is empty!"}}},
        {"mnuAutodownload", nullptr, {.opened = {log + "/VereDor.log"}},
         {.warnings = {"Log file is empty!"}}},
        {"mnudownload", nullptr, {.opened = {log + "/download.LOG"}},
         {.warnings = {"Log file is empty!"}}},
        {"mnumail", nullptr, {.started = {{dorvikan}}},
         {.warnings = {"Cannot find Dorvikan.exe!"}}},
        {"mnueicar", nullptr, {.started = {{nuvareld}}},
         {.warnings = {"Cannot find Nuvareld.exe!"}}},
        {"mnucontents", nullptr, {.opened = {help}}, {.warnings = {"No Help files found!"}}},
        {"1", "Scanner Administration", {.window = WindowKind::GeneralAdministration},
         {.window = WindowKind::GeneralAdministration}},
        {"2", "Content Control", {.window = WindowKind::ContentControl},
         {.window = WindowKind::ContentControl}},
        {"3", "Compression Control", {.window = WindowKind::Compression},
         {.window = WindowKind::Compression}},
        {"4", "Varnholt Messages", {.window = WindowKind::Messages},
         {.window = WindowKind::Messages}},
        {"5", "Send Eicar Virus Test Mail ", {.started = {{nuvareld}}},
         {.warnings = {"Cannot find Nuvareld.exe!"}}},
        {"6", "Send Debug Information", {.started = {{dorvikan}}},
         {.warnings = {"Cannot find Dorvikan.exe!"}}},
        {"7", "Exit Administration", {.ended = true}, {.ended = true}},
    };
    set("General", "AdminEMailID", "postmaster@example.com");
    for (const bool present : {true, false}) {
        for (const std::string& file : {nuvareld, dorvikan, help, log + "/REPORT.LOG",
                                        log + "/VereDor.log", log + "/download.LOG"}) {
            fs::remove(file);
            if (present) write_file(file, "x");
        }
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.trigger) + (present ? " present" : " missing"));
            const Outcome& want = present ? k.present : k.missing;
            MainMenu& w = make();
            ASSERT_TRUE(w.MDIForm_Load());
            w.window_of(WindowKind::GeneralAdministration)->parentWidget()->close();
            launcher_ = {};
            boxes_.clear();
            ended_.clear();
            if (k.tip) {
                QAction* button = w.findChild<QToolBar*>("Toolbar1")->actions().at(
                    std::stoi(k.trigger) - 1);
                EXPECT_EQ(button->toolTip().toStdString(), k.tip);
                button->trigger();
            } else {
                action(k.trigger)->trigger();
            }
            EXPECT_EQ(launcher_.started, want.started);
            for (const std::string& wd : launcher_.working_directories) EXPECT_EQ(wd, prog_);
            // The help file opens with the program directory as its working directory too.
            if (std::string(k.trigger) == "mnucontents" && present) {
                EXPECT_EQ(launcher_.open_working_directories, std::vector<std::string>{prog_});
            }
            EXPECT_EQ(launcher_.opened, want.opened);
            std::vector<RecordedBox> boxes;
            for (const std::string& text : want.warnings) boxes.push_back(warning(text));
            EXPECT_EQ(boxes_.shown(), boxes);
            if (want.window) {
                EXPECT_NE(w.window_of(*want.window), nullptr);
            }
            EXPECT_EQ(ended_, want.ended ? std::vector<int>{0} : std::vector<int>{});
        }
    }
}

// Each entry of a menu has an access key of its own, so that the key opens that entry alone.
TEST_F(MainWindowTest, EveryMenuEntryHasAnAccessKeyOfItsOwn) {
    MainMenu& w = shown();
    for (QMenu* menu : w.findChildren<QMenu*>()) {
        SCOPED_TRACE(menu->objectName().toStdString());
        std::map<QChar, QString> keys;
        for (QAction* a : menu->actions()) {
            const QString text = a->text();
            const qsizetype amp = text.indexOf(QLatin1Char('&'));
            if (a->isSeparator() || amp < 0 || amp + 1 >= text.size()) continue;
            const QChar key = text.at(amp + 1).toLower();
            EXPECT_FALSE(keys.contains(key)) << text.toStdString() << " and "
                                             << keys[key].toStdString();
            keys[key] = text;
        }
    }
    const auto caption = [&](const char* name) {
        return action(name)->text().toStdString();
    };
    EXPECT_EQ(caption("mnuVarnholtLog"), "View &Varnholt log");
    EXPECT_EQ(caption("mnuAutodownload"), "View V&ereDOR Log");
}

// The test mail goes to the administrator: without an address the sender could only fail where
// nobody looks, so the console says so and starts nothing.
TEST_F(MainWindowTest, TheTestMailWithoutAnAdministratorAddressIsSaidInABox) {
    write_file(prog_ + "/Nuvareld.exe", "x");
    const std::string said =
        "The test mail goes to the administrator, and no administrator address is set: add one "
        "in Scanner Administration (Add Administrator Mail-ID), save, and send the test mail "
        "again.";
    for (const std::optional<std::string>& address : {std::optional<std::string>(), {""}, {"  "}})
        for (const char* trigger : {"mnueicar", "5"}) {
            SCOPED_TRACE(std::string(trigger) + ", address \"" + address.value_or("missing") +
                         "\"");
            set("General", "AdminEMailID", address);
            MainMenu& w = make();
            ASSERT_TRUE(w.MDIForm_Load());
            launcher_ = {};
            boxes_.clear();
            if (std::string(trigger) == "5")
                w.Toolbar1_ButtonClick(5);
            else
                action(trigger)->trigger();
            EXPECT_TRUE(launcher_.started.empty());
            EXPECT_EQ(boxes_.shown(), std::vector<RecordedBox>{warning(said)});
        }
}

TEST_F(MainWindowTest, LogViewersLookInTheReportDirectoryOrTheProgramDirectoryWhenItIsUnset) {
    const struct {
        const char* name;
        std::optional<std::string> report_directory;
        std::optional<std::string> log_dir;  // where REPORT.LOG is looked for; nothing: not found
    } cases[] = {
        {"the report directory", prog_ + "/log", prog_ + "/log"},
        {"empty", "", prog_},
        {"missing", std::nullopt, prog_},
        // Another directory's log would be shown as this one's.
        {"no directory", prog_ + "/gone", std::nullopt},
        {"with a trailing slash", prog_ + "/log/", prog_ + "/log"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        set("General", "ReportDirectory", k.report_directory);
        write_file(prog_ + "/log/REPORT.LOG", "x");
        write_file(prog_ + "/REPORT.LOG", "x");
        launcher_ = {};
        boxes_.clear();
        load().run(Command::ViewReportLog);
        if (k.log_dir) {
            EXPECT_EQ(launcher_.opened, std::vector<std::string>{*k.log_dir + "/REPORT.LOG"});
            EXPECT_TRUE(boxes_.shown().empty());
        } else {
            EXPECT_TRUE(launcher_.opened.empty());
            EXPECT_EQ(boxes_.shown(), std::vector<RecordedBox>{warning("Log file is empty!")});
        }
    }
}

TEST_F(MainWindowTest, AStartOrOpenThatFailsIsSaidInABox) {
    const std::string help = prog_ + "/VHQUILLET.HLP";
    const std::string dorvikan = prog_ + "/Dorvikan.exe";
    write_file(help, "x");
    write_file(dorvikan, "x");
    write_file(prog_ + "/log/REPORT.LOG", "x");
    set("General", "ReportDirectory", prog_ + "/log");
    const platform::Error missing{ENOENT, "/usr/bin/xdg-open: No such file or directory"};
    const struct {
        Command command;
        std::string text;
    } cases[] = {
        {Command::OpenHelp, "Cannot open " + help + ": " + missing.text},
        {Command::MailDebugInformation, "Cannot start " + dorvikan + ": " + missing.text},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        MainMenu& w = load();
        launcher_ = {};
        launcher_.failure = missing;
        boxes_.clear();
        w.run(k.command);
        EXPECT_EQ(boxes_.shown(), std::vector<RecordedBox>{warning(k.text)});
    }
    // An opener that started and failed later (no program for the file) is said as well.
    load();
    boxes_.clear();
    ASSERT_TRUE(launcher_.on_open_failed);
    launcher_.on_open_failed(help, platform::qt::opener_failure(3));
    EXPECT_EQ(boxes_.shown(), std::vector<RecordedBox>{warning(
                                  "Cannot open " + help + ": " +
                                  platform::qt::opener_failure(3).text)});
}

// Where the desktop's opener cannot be started, or starts and fails, each viewer shows its log in
// the console's own window, the log's last line in view.
TEST_F(MainWindowTest, LogViewersWithoutAnOpenerShowTheLogInAWindowOfTheirOwn) {
    const std::string log = prog_ + "/log";
    const struct {
        Command command;
        std::string file;
    } viewers[] = {
        {Command::ViewReportLog, log + "/REPORT.LOG"},
        {Command::ViewVereDorLog, log + "/VereDor.log"},
        {Command::ViewDownloadLog, log + "/Download.log"},
    };
    for (const bool starts : {false, true}) {
        for (const auto& v : viewers) {
            SCOPED_TRACE(v.file + (starts ? ", the opener fails" : ", no opener"));
            write_file(v.file, "first line\r\n\xabthe last line\xbb\r\n");
            MainMenu& w = load();
            launcher_.opened.clear();
            launcher_.failure.reset();
            if (!starts) launcher_.failure = platform::Error{ENOENT, "no opener"};
            boxes_.clear();
            w.run(v.command);
            if (starts) {
                ASSERT_EQ(launcher_.opened, std::vector<std::string>{v.file});
                EXPECT_EQ(w.log_windows().window(v.file), nullptr);
                launcher_.on_open_failed(v.file, platform::qt::opener_failure(4));
            }
            const platform::qt::LogViewer* window = w.log_windows().window(v.file);
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->text().endsWith(QString::fromUtf8("\u00abthe last line\u00bb\n")))
                << window->text().toStdString();
            EXPECT_TRUE(boxes_.shown().empty());
        }
    }
}

TEST_F(MainWindowTest, FlushLogs) {
    const std::string log = prog_ + "/log";
    const RecordedBox ask = question("Do you wish to delete all logs?", Button::Yes);
    const RecordedBox declined = question("Do you wish to delete all logs?", Button::No);
    const struct {
        const char* name;
        std::optional<std::string> report_directory;
        std::vector<std::string> logs;  // files made in the log directory
        const char* locked;             // one of them, held by another open file
        std::vector<Button> answers;
        std::vector<RecordedBox> boxes;
        std::vector<std::string> left;  // files of the log directory afterwards
    } cases[] = {
        {"no directory", prog_ + "/gone", {"a.log"}, nullptr, {},
         {warning("Invalid log directory specified in varnholt.ini: " + prog_ + "/gone")},
         {"a.log"}},
        {"empty setting", "", {"a.log"}, nullptr, {},
         {warning("Invalid log directory specified in varnholt.ini (none is given)")}, {"a.log"}},
        {"no logs", log, {"notes.txt"}, nullptr, {},
         {box(Icon::Information, "No logs found!", Button::Ok, Button::Ok)}, {"notes.txt"}},
        {"declined", log, {"a.log"}, nullptr, {Button::No}, {declined}, {"a.log"}},
        {"every log of any case", log, {"REPORT.LOG", "Download.log", "notes.txt", "VereDor.Log"},
         nullptr, {Button::Yes}, {ask}, {"notes.txt"}},
        {"a locked log stops the flush", log, {"a.log", "b.log", "c.log"}, "b.log",
         {Button::Yes}, {ask, warning("Log files locked! Please try after sometime")},
         {"b.log", "c.log"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(log);
        fs::create_directories(log);
        fs::create_directory(log + "/old.log");  // a directory is no log
        for (const std::string& name : k.logs) write_file(log + "/" + name, "line\r\n");
        std::optional<platform::LockFile> held;
        if (k.locked)
            held.emplace(std::move(platform::LockFile::acquire(log + "/" + k.locked).value()));
        set("General", "ReportDirectory", k.report_directory);
        boxes_.clear();
        for (Button b : k.answers) boxes_.add_answer(b);
        load().run(Command::FlushLogs);
        EXPECT_EQ(boxes_.shown(), k.boxes);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(log))
            if (e.is_regular_file()) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, k.left);
    }
}

TEST_F(MainWindowTest, OneSubWindowPerKindWithItsMenuTick) {
    MainMenu& w = shown();
    // The load already opened the General Administration window.
    EXPECT_NE(w.window_of(WindowKind::GeneralAdministration), nullptr);
    EXPECT_TRUE(action("mnuscanner")->isChecked());
    action("mnuscanner")->trigger();
    w.Toolbar1_ButtonClick(1);
    EXPECT_EQ(sub_windows(), 1);
    EXPECT_EQ(created_, 1);
    EXPECT_TRUE(action("mnuscanner")->isChecked());

    action("mnucctrl")->trigger();
    action("mnucctrl")->trigger();
    EXPECT_EQ(sub_windows(), 2);
    EXPECT_TRUE(action("mnucctrl")->isChecked());
    EXPECT_FALSE(action("mnumessages")->isChecked());

    w.window_of(WindowKind::ContentControl)->parentWidget()->close();
    EXPECT_EQ(w.window_of(WindowKind::ContentControl), nullptr);
    EXPECT_FALSE(action("mnucctrl")->isChecked());
    action("mnucctrl")->trigger();
    EXPECT_EQ(created_, 3);
    EXPECT_TRUE(action("mnucctrl")->isChecked());
}

TEST_F(MainWindowTest, TheModifiedPanelAndTheTipPanelStandApart) {
    write_file(prog_ + "/tips.txt", "a tip#");
    MainMenu& w = shown();
    w.tip_timer_tick();
    test_window(WindowKind::GeneralAdministration)->set_modified(true);
    EXPECT_EQ(w.panel_text(1), QStringLiteral("Modified"));
    EXPECT_EQ(w.panel_text(2), QStringLiteral("Tip: a tip"));
    // Another window's save leaves the panel while this one holds edits.
    action("mnucctrl")->trigger();
    test_window(WindowKind::ContentControl)->set_modified(true);
    test_window(WindowKind::ContentControl)->set_modified(false);
    EXPECT_EQ(w.panel_text(1), QStringLiteral("Modified"));
    test_window(WindowKind::GeneralAdministration)->set_modified(false);
    EXPECT_EQ(w.panel_text(1), QString());
}

// The close box, Admin > Exit and the tool bar's Exit ask alike.
TEST_F(MainWindowTest, EveryWayOfEndingAsksEveryModifiedWindow) {
    const struct {
        const char* name;
        bool general_modified, content_modified, checks_pass;
        std::vector<Button> answers;
        std::vector<Button> asked;  // the answers the questions got, in order
        bool closed;
        int saves;
    } cases[] = {
        {"nothing modified", false, false, true, {}, {}, true, 0},
        {"Yes saves", true, false, true, {Button::Yes}, {Button::Yes}, true, 1},
        {"Yes with a failed check stays", true, false, false, {Button::Yes}, {Button::Yes}, false,
         1},
        {"No drops the edits", true, false, true, {Button::No}, {Button::No}, true, 0},
        {"Cancel stays", true, false, true, {Button::Cancel}, {Button::Cancel}, false, 0},
        {"Cancel on the first asks no further", true, true, true, {Button::Cancel},
         {Button::Cancel}, false, 0},
        {"each asked in turn", true, true, true, {Button::No, Button::Yes},
         {Button::No, Button::Yes}, true, 0},
    };
    for (const char* way : {"close box", "mnuexit", "7"})
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(way) + ": " + k.name);
        MainMenu& w = shown();
        action("mnucctrl")->trigger();
        TestWindow* general = test_window(WindowKind::GeneralAdministration);
        TestWindow* content = test_window(WindowKind::ContentControl);
        general->set_modified(k.general_modified);
        general->checks_pass = k.checks_pass;
        content->set_modified(k.content_modified);
        boxes_.clear();
        ended_.clear();
        for (Button b : k.answers) boxes_.add_answer(b);

        if (std::string(way) == "close box")
            EXPECT_EQ(w.close(), k.closed);
        else if (std::string(way) == "7")
            w.Toolbar1_ButtonClick(7);
        else
            action(way)->trigger();
        std::vector<RecordedBox> asked;
        for (Button b : k.asked) asked.push_back(save_question(b));
        EXPECT_EQ(boxes_.shown(), asked);
        EXPECT_EQ(ended_, k.closed ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(general->saves, k.saves);
        if (!k.closed) {
            EXPECT_TRUE(general->modified());
            EXPECT_EQ(w.panel_text(1), QStringLiteral("Modified"));
        }
    }
}

TEST_F(MainWindowTest, ASettingsWindowsOwnCloseAsksAndItsTickFollows) {
    MainMenu& w = shown();
    TestWindow* general = test_window(WindowKind::GeneralAdministration);
    general->set_modified(true);
    answer({Button::Cancel, Button::No});
    general->parentWidget()->close();
    EXPECT_EQ(w.window_of(WindowKind::GeneralAdministration), general);
    EXPECT_TRUE(action("mnuscanner")->isChecked());
    general->parentWidget()->close();
    EXPECT_EQ(w.window_of(WindowKind::GeneralAdministration), nullptr);
    EXPECT_FALSE(action("mnuscanner")->isChecked());
    EXPECT_EQ(w.panel_text(1), QString());
    EXPECT_EQ(boxes_.shown(), (std::vector<RecordedBox>{save_question(Button::Cancel),
                                                        save_question(Button::No)}));
}

}  // namespace
}  // namespace console::testing
