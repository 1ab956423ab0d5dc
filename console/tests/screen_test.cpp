// The console's windows on a real X server with a window manager (Xvfb at 1024x768 and at
// 800x600, and at 1024x768 and 1600x1200 with QT_SCALE_FACTOR 2, xvfb_main.cpp), as an
// administrator meets them: the main window on the screen, grown to show the window it opens
// whole as far as the screen allows, every settings window opened from a fresh start with its
// title bar, Save and Exit in view without scrolling (also maximised), Compression Control
// without horizontal scrolling, the dialogs on the screen, the console's own icon on every
// window, the tool bar's pictures and the file picker's columns. The README's pictures are
// taken in the same run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QWindow>
#include <filesystem>

#include "console/about.h"
#include "console/directory_list.h"
#include "console/editini.h"
#include "console/file_picker.h"
#include "console/pictures.h"
#include "console/splash.h"
#include "console/tests/console_dir.h"
#include "console/tests/screen_run.h"
#include "console/update_window.h"
#include "console/windows.h"
#include "platform/profile.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"

namespace console::testing {
namespace {

namespace fs = std::filesystem;

// Longest wait for the X server to map a window; it takes milliseconds.
constexpr int kExposeLimitMs = 10000;

struct SettingsKind {
    WindowKind kind;
    const char* name;
    const char* item;  // its menu entry
    const char* picture;
};

constexpr SettingsKind kSettingsKinds[] = {
    {WindowKind::GeneralAdministration, "admin", "mnuscanner", "console-general.png"},
    {WindowKind::ContentControl, "cctrl", "mnucctrl", "console-content.png"},
    {WindowKind::Compression, "encrypt", "mnucompression", "console-compression.png"},
    {WindowKind::Messages, "message", "mnumessages", "console-messages.png"},
};

QRect global_rect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

std::string text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
           std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// The frame of a window as the window system has it now. QWidget::frameGeometry() adds frame
// margins it keeps from its first look, which can be taken before the window manager framed the
// window (a frame of 1x1 or 0x0 then stays until the window moves); the window's own handle
// asks for the margins the window manager last announced.
QRect frame_of(const QWidget* w) {
    return w->windowHandle() ? w->windowHandle()->frameGeometry() : w->frameGeometry();
}

// Whether the window system has mapped `w` and laid it out: exposed, with a real size, and its
// frame around it. Until then what Qt reports of its geometry is not what the screen shows.
bool laid_out(const QWidget* w) {
    return w->windowHandle() != nullptr && w->windowHandle()->isExposed() &&
           !w->geometry().isEmpty() && frame_of(w).contains(w->geometry());
}

// Waits until the window system has done with `w`: the window manager frames, places and sizes
// a window after it is mapped or resized, in events of its own, so its geometry is read once
// the window is laid out and three looks in a row, with the events between them handled, find
// it unmoved.
void settle(QWidget* w) {
    QRect last;
    int unmoved = 0;
    const bool settled = QTest::qWaitFor(
        [&] {
            const QRect frame = frame_of(w);
            unmoved = laid_out(w) && frame == last ? unmoved + 1 : 0;
            last = frame;
            return unmoved >= 3;
        },
        kExposeLimitMs);
    ASSERT_TRUE(settled) << w->objectName().toStdString() << " frame " << text(frame_of(w))
                         << ", window " << text(w->geometry()) << ", exposed "
                         << (w->windowHandle() && w->windowHandle()->isExposed());
}

void shown(QWidget* w) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kExposeLimitMs)) << w->objectName().toStdString();
    settle(w);
}

// Every push button of `window` that it shows.
QList<QPushButton*> buttons_of(QWidget* window) {
    QList<QPushButton*> out;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisibleTo(window)) out << b;
    return out;
}

QImage image_of(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

// The toolkit's own logo, which a window without an icon of its own shows in its title bar.
QImage toolkit_logo() {
    return image_of(QApplication::style()->standardIcon(QStyle::SP_TitleBarMenuButton));
}

void expect_console_icon(const QWidget* w) {
    SCOPED_TRACE(w->objectName().toStdString());
    const QIcon icon = w->windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_NE(image_of(icon), toolkit_logo());
    EXPECT_EQ(image_of(icon), image_of(console_icon()));
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path().toStdString();
        prog_ = root_ + "/prog";
        host_ = root_ + "/host";
        for (const std::string& d : {prog_ + "/log", host_, root_ + "/texts"})
            fs::create_directories(d);
        write_file(host_ + "/QUILLET.INI",
                   replace_all(data_file("QUILLET.INI"), "@HOSTDIR@", host_));
        write_file(prog_ + "/varnholt.ini",
                   replace_all(replace_all(data_file("VARNHOLT.INI"), "@HOSTDIR@", host_),
                               "@CONSOLEDIR@", prog_));
        const struct {
            const char* section;
            const char* key;
            const char* value;
        } settings[] = {
            {"General", "AdminEMailID", "postmaster@example.com,security@example.com"},
            {"General", "ContentControlEnabled", "1"},
            {"General", "CustomcontentMessageEnabled", "1"},
            {"General", "CustomVirusMessageEnabled", "1"},
            {"General", "DisclaimerEnabled", "1"},
            {"Config", "LastUpdate", "12/01/2026"},
            {"ZipUnzip", "CompressOutgoingAttachments", "1"},
            {"ZipUnzip", "UnCompressIncomingZip", "1"},
            {"ZipUnzip", "CompressWhenSendingToDomains", "partner.example,branch.example"},
            {"ZipUnzip", "DoNotCompressWhenSendingToDomains", "archive.example"},
            {"ZipUnzip", "DoNotCompressAttachmentsOfExtensions", "*.zip,*.jpg,*.gz"},
            {"FTP", "FTPProxyServer", "10.0.0.8"},
            {"HTTP", "HTTPProxyServer", "10.0.0.9"},
        };
        for (const auto& s : settings)
            platform::profile::write(prog_ + "/varnholt.ini", s.section, s.key, s.value);
        write_file(prog_ + "/VERINFO.INI", "[General]\r\nVersion=4.2\r\n");
        write_file(prog_ + "/tips.txt", read_file(std::string(VARNHOLT_SOURCE_DIR) +
                                                  "/console/data/tips.txt"));
        write_file(prog_ + "/ftpsites.txt", "ftp.varnholt.example /pub/update\r\n");
        write_file(prog_ + "/phrases.txt", "free money,0,0,1\r\nwinner,1,0,0\r\n");
        write_file(prog_ + "/conwarn.snd", "Your mail to %R was held: it holds \"%C\".\r\n");
        write_file(prog_ + "/disclaim.txt", "This mail is confidential.\r\n");
        write_file(prog_ + "/virwarn.snd", "Your mail to %R carried the virus %V.\r\n");
        ini_.consoledir = prog_;
    }

    // The path a picture is saved at: under docs/ for the README when the 1024x768 run has
    // VARNHOLT_UPDATE_SCREENSHOTS set, else in the test's own directory.
    QString picture_path(const char* name) const {
        const bool update = qEnvironmentVariableIsSet("VARNHOLT_UPDATE_SCREENSHOTS") &&
                            screen_run().takes_readme_pictures();
        const QString docs = QString(VARNHOLT_SOURCE_DIR) + "/docs";
        if (update) QDir().mkpath(docs);
        return (update ? docs : dir_.path()) + "/" + name;
    }
    void take_picture(QWidget* w, const char* name) const {
        EXPECT_TRUE(w->grab().save(picture_path(name))) << name;
    }

    std::unique_ptr<MainMenu> loaded_main() {
        auto main = make_main_window(ini_, boxes_, launcher_, [](int) {});
        EXPECT_TRUE(main->MDIForm_Load());
        shown(main.get());
        // The load placed the window before the frame was known; the show places it again.
        QTest::qWait(0);
        QApplication::processEvents();
        return main;
    }

    QTemporaryDir dir_;
    std::string root_, prog_, host_;
    Editini ini_;
    platform::qt::RecordingMessageBoxes boxes_;
    platform::qt::RecordingLauncher launcher_;
};

// The buttons every settings window closes or saves with.
QList<QPushButton*> save_and_exit(QWidget* window) {
    QList<QPushButton*> out;
    for (QPushButton* b : buttons_of(window)) {
        const QString caption = b->text();
        if (caption == "&Save" || caption == "&Exit" || caption == "&Refresh") out << b;
    }
    return out;
}

// True when `w` lies wholly in the visible part of the area and on the screen as it stands,
// without any scrolling.
bool in_view(QMdiArea* area, QWidget* w) {
    const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(r) && available().contains(global_rect(w));
}

// What an administrator sees of a settings window just opened: its title bar with the close
// box and its Save, Refresh and Exit buttons, without scrolling; the window whole unless the
// frame already fills the screen's free area in that direction.
void expect_reachable(MainMenu& main, QWidget* window) {
    auto* area = main.findChild<QMdiArea*>("MDIClient");
    auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
    ASSERT_NE(sub, nullptr);
    // Opening the window may have grown the main window: read its frame once that is done.
    settle(&main);
    const QRect screen = available();
    const QRect frame = frame_of(&main);
    SCOPED_TRACE("screen " + text(screen) + ", frame " + text(frame) + ", window " +
                 text(sub->geometry()) + ", view " + text(area->viewport()->rect()));
    EXPECT_TRUE(screen.contains(frame));
    EXPECT_EQ(area->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry()));
    const QList<QPushButton*> buttons = save_and_exit(window);
    EXPECT_GE(buttons.size(), 2);
    for (QPushButton* b : buttons)
        EXPECT_TRUE(in_view(area, b)) << b->objectName().toStdString() << " at "
                                      << text(global_rect(b));
    auto* body = window->findChild<QScrollArea*>("bodyarea");
    ASSERT_NE(body, nullptr);
    const QSize whole = body->widget()->minimumSizeHint();
    // A frame with room left on the screen shows the window's controls whole.
    if (frame.width() < screen.width()) {
        EXPECT_GE(body->viewport()->width(), whole.width());
    }
    if (frame.height() < screen.height()) {
        EXPECT_GE(body->viewport()->height(), whole.height());
    }
}

TEST_F(ScreenTest, TheMainWindowShowsTheWindowItsLoadOpensWholeOnTheScreen) {
    auto main = loaded_main();
    const QRect screen = available();
    const QRect frame = frame_of(main.get());
    SCOPED_TRACE("screen " + text(screen) + ", frame " + text(frame));
    EXPECT_GE(frame.width(), std::min(640, screen.width()));
    EXPECT_GE(frame.height(), std::min(480, screen.height()));
    EXPECT_TRUE(screen.contains(frame));
    EXPECT_LE(std::abs(frame.left() - screen.left() - (screen.width() - frame.width()) / 2), 1);
    EXPECT_LE(std::abs(frame.top() - screen.top() - (screen.height() - frame.height()) / 2), 1);
    for (QWidget* part : {static_cast<QWidget*>(main->statusBar()),
                          main->findChild<QWidget*>("MDIClient"),
                          main->findChild<QWidget*>("Toolbar1")})
        EXPECT_TRUE(screen.contains(global_rect(part))) << part->objectName().toStdString();
    QWidget* admin = main->window_of(WindowKind::GeneralAdministration);
    ASSERT_NE(admin, nullptr);
    expect_reachable(*main, admin);
    main->tip_timer_tick();
    take_picture(main.get(), "console-main.png");
}

TEST_F(ScreenTest, EverySettingsWindowFromAFreshStartShowsSaveAndExitWithoutScrolling) {
    for (const SettingsKind& k : kSettingsKinds) {
        SCOPED_TRACE(k.name);
        auto main = loaded_main();
        // Opened from its menu entry, as an administrator opens it after the start.
        if (k.kind != WindowKind::GeneralAdministration)
            main->findChild<QAction*>(k.item)->trigger();
        QApplication::processEvents();
        QWidget* window = main->window_of(k.kind);
        ASSERT_NE(window, nullptr);
        auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
        ASSERT_NE(sub, nullptr);
        expect_reachable(*main, window);
        take_picture(sub, k.picture);
        sub->showMaximized();
        QApplication::processEvents();
        SCOPED_TRACE("maximised");
        auto* area = main->findChild<QMdiArea*>("MDIClient");
        for (QPushButton* b : save_and_exit(window))
            EXPECT_TRUE(in_view(area, b)) << b->objectName().toStdString();
        if (auto* settings = dynamic_cast<SettingsWindow*>(window)) settings->discard();
    }
}

// Runs the event loop until `window` has had its show event and its layout has settled (no
// layout request of it or of a widget inside it is still waiting), so that geometry read
// afterwards is that of the window as shown.
class LaidOut : public QObject {
public:
    explicit LaidOut(QWidget* window) : window_(window) {
        window_->installEventFilter(this);
        for (QWidget* w : window_->findChildren<QWidget*>()) w->installEventFilter(this);
    }
    ~LaidOut() override {
        if (window_) {
            window_->removeEventFilter(this);
            for (QWidget* w : window_->findChildren<QWidget*>()) w->removeEventFilter(this);
        }
    }
    // True once shown and laid out (window_->isVisible() counts as shown for a window that
    // was shown before the watch began).
    bool wait() {
        shown_ = shown_ || window_->isVisible();
        return QTest::qWaitFor(
            [&] {
                if (!shown_) return false;
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QApplication::processEvents();
                const bool settled = !pending_;
                pending_ = false;
                return settled;
            },
            kExposeLimitMs);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) shown_ = true;
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
            event->type() == QEvent::Move)
            pending_ = true;
        return false;
    }

private:
    QPointer<QWidget> window_;
    bool shown_ = false;
    bool pending_ = true;
};

// Compression Control stands so that every control is seen without horizontal scrolling, none
// of its captions cut, Save and Exit in view: on an 800x600 screen and at scale 2 (1600x1200).
TEST_F(ScreenTest, CompressionControlShowsEveryControlWithoutHorizontalScrolling) {
    if (available().width() < 800)
        GTEST_SKIP() << "a screen of " << available().width()
                     << " points is narrower than the window's one column with its frames";
    auto main = loaded_main();
    main->findChild<QAction*>("mnucompression")->trigger();
    QWidget* window = main->window_of(WindowKind::Compression);
    ASSERT_NE(window, nullptr);
    auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(LaidOut(sub).wait());
    expect_reachable(*main, window);
    auto* area = main->findChild<QMdiArea*>("MDIClient");
    auto* body = window->findChild<QScrollArea*>("bodyarea");
    ASSERT_NE(body, nullptr);
    SCOPED_TRACE("screen " + text(available()) + ", window " + text(sub->geometry()) +
                 ", body view " + text(body->viewport()->rect()) + ", controls need " +
                 std::to_string(body->widget()->minimumSizeHint().width()));
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "the frame scrolls sideways";
    EXPECT_EQ(body->horizontalScrollBar()->maximum(), 0) << "the window scrolls sideways";
    const QRect view = body->viewport()->rect();
    for (QWidget* control : body->widget()->findChildren<QWidget*>()) {
        if (!control->isVisibleTo(window) || control->objectName().isEmpty() ||
            control->objectName().startsWith("qt_"))
            continue;
        SCOPED_TRACE(control->objectName().toStdString());
        const QRect r(control->mapTo(body->viewport(), QPoint(0, 0)), control->size());
        EXPECT_GE(r.left(), view.left());
        EXPECT_LE(r.right(), view.right()) << "cut at the right: " << text(r);
        // A caption shows whole: a check box, a label and a frame are as wide as their text.
        if (qobject_cast<QCheckBox*>(control) || qobject_cast<QLabel*>(control) ||
            qobject_cast<QGroupBox*>(control)) {
            EXPECT_GE(control->width(), control->minimumSizeHint().width());
        }
    }
    if (auto* settings = dynamic_cast<SettingsWindow*>(window)) settings->discard();
}

TEST_F(ScreenTest, DialogsLieOnTheScreenWithEveryButtonInside) {
    auto main = loaded_main();
    const fs::path previous = fs::current_path();
    fs::current_path(root_ + "/texts");
    for (const char* f : {"disclaimer.txt", "phrases.txt", "warning.txt"})
        write_file(root_ + "/texts/" + f, "text\r\n");
    std::string selectedfile = "*.txt";
    UpdateWindow update(ini_, boxes_, main.get());
    frmAbout about(ini_, launcher_, {}, main.get());
    FilePicker picker(selectedfile, main.get());
    PathPicker path_picker("frmselectpath", prog_, prog_, main.get());
    frmSplash splash;
    const struct {
        QWidget* dialog;
        const char* picture;
    } dialogs[] = {{&update, "console-update.png"},
                   {&about, "console-about.png"},
                   {&picker, "console-picker.png"},
                   {&path_picker, nullptr},
                   {&splash, "console-splash.png"}};
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.dialog->objectName().toStdString());
        shown(d.dialog);
        EXPECT_TRUE(available().contains(frame_of(d.dialog))) << text(frame_of(d.dialog));
        for (QPushButton* b : buttons_of(d.dialog))
            EXPECT_TRUE(global_rect(d.dialog).contains(global_rect(b)))
                << b->objectName().toStdString();
        if (d.picture) take_picture(d.dialog, d.picture);
        d.dialog->hide();
    }
    fs::current_path(previous);
}

TEST_F(ScreenTest, EveryWindowCarriesTheConsolesIconAndNoToolkitLogo) {
    auto main = loaded_main();
    expect_console_icon(main.get());
    for (const SettingsKind& k : kSettingsKinds) {
        main->open_window(k.kind);
        expect_console_icon(main->window_of(k.kind)->parentWidget());
    }
    std::string selectedfile = "*.txt";
    UpdateWindow update(ini_, boxes_, main.get());
    frmAbout about(ini_, launcher_, {}, main.get());
    FilePicker picker(selectedfile, main.get());
    PathPicker path_picker("frmselectpath1", prog_, prog_, main.get());
    for (QWidget* w : std::initializer_list<QWidget*>{&update, &about, &picker, &path_picker}) {
        shown(w);
        expect_console_icon(w);
        w->hide();
    }
}

TEST_F(ScreenTest, EachToolBarPictureIsItsMenuEntrysAndItsTipNamesTheCommand) {
    auto main = loaded_main();
    const struct {
        const char* tip;
        const char* item;  // the menu entry of the same command
    } buttons[] = {
        {"Scanner Administration", "mnuscanner"},   {"Content Control", "mnucctrl"},
        {"Compression Control", "mnucompression"},  {"Varnholt Messages", "mnumessages"},
        {"Send Eicar Virus Test Mail ", "mnueicar"}, {"Send Debug Information", "mnumail"},
        {"Exit Administration", "mnuexit"},
    };
    const QList<QAction*> actions = main->findChild<QToolBar*>("Toolbar1")->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(buttons)));
    std::vector<QImage> pictures;
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        SCOPED_TRACE(buttons[i].tip);
        QAction* button = actions[static_cast<qsizetype>(i)];
        auto* item = main->findChild<QAction*>(buttons[i].item);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(button->toolTip().toStdString(), buttons[i].tip);
        ASSERT_FALSE(button->icon().isNull());
        EXPECT_EQ(image_of(button->icon()), image_of(item->icon()));
        for (const QImage& other : pictures) EXPECT_NE(image_of(button->icon()), other);
        pictures.push_back(image_of(button->icon()));
    }
}

TEST_F(ScreenTest, NoColumnOfTheFilePickerIsCutAtItsStartSize) {
    if (screen_run().scale != "1")
        GTEST_SKIP() << "a screen of 512 points cannot show these names whole; the picker's place "
                        "on it is checked with the other dialogs";
    // A deep working directory with long names, as an administrator's home can have.
    const std::string deep = root_ + "/an administrator's documents folder/warning texts of 2026";
    fs::create_directories(deep + "/older texts kept for the records");
    write_file(deep + "/the disclaimer our lawyers asked for in spring.txt", "text\r\n");
    write_file(deep + "/short.txt", "text\r\n");
    const fs::path previous = fs::current_path();
    fs::current_path(deep);
    std::string selectedfile = "*.txt";
    auto main = loaded_main();
    FilePicker picker(selectedfile, main.get());
    shown(&picker);
    for (const char* name : {"Filelist", "Dir1"}) {
        SCOPED_TRACE(name);
        auto* list = picker.findChild<QListWidget*>(name);
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->count(), 0);
        EXPECT_LE(list->sizeHintForColumn(0), list->viewport()->width());
        for (int i = 0; i < list->count(); ++i) {
            const QRect row = list->visualItemRect(list->item(i));
            const int needed = list->fontMetrics().horizontalAdvance(list->item(i)->text());
            EXPECT_LE(needed, list->viewport()->width() - row.left())
                << list->item(i)->text().toStdString();
        }
    }
    EXPECT_TRUE(available().contains(frame_of(&picker))) << text(frame_of(&picker));
    fs::current_path(previous);
}

}  // namespace
}  // namespace console::testing
