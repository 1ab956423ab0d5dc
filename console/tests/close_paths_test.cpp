// Every way of closing an editing window that holds unsaved edits, answered Yes, No and Cancel:
// the window's Exit button and close box, the main window's Admin > Exit, tool bar Exit and
// close box, General Administration's FTP Config, and the update window's Exit, Escape and close
// box. Each asks one question with Yes, No and Cancel; Yes saves, No drops the edits, Cancel
// keeps the window open with its edits and the settings file as it was.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "console/settings_window.h"
#include "console/tests/console_dir.h"
#include "console/tests/menu_windows.h"
#include "console/update_window.h"
#include "console/windows.h"

namespace console::testing {
namespace {

using platform::qt::Button;
using platform::qt::Icon;

// One editing window: how it is opened, the edit made in it and the key its save writes.
struct Editor {
    const char* name;
    const char* item;  // menu entry; the load opens General Administration itself
    WindowKind kind;
    const char* check;        // the check box clicked as the edit
    const char* exit_button;  // its own Exit
    const char* section;
    const char* key;
};

// Each row pairs a menu entry with the window kind it opens. It also names a check box whose click
// is the only edit, the window's own Exit button, and the section and key that a Yes must flip
// between "0" and "1".
constexpr Editor kEditors[] = {
    {"General Administration", "mnuscanner", WindowKind::GeneralAdministration, "Chkadmin",
     "Cmdexit", "VirusWarningToAdmin", "Enabled"},
    {"Content Control", "mnucctrl", WindowKind::ContentControl, "Chkcctrl", "Command3", "General",
     "ContentControlEnabled"},
    {"Compression Control", "mnucompression", WindowKind::Compression, "Chkcoutboundatt",
     "CmdExit", "ZipUnzip", "CompressOutgoingAttachments"},
    {"Varnholt Messages", "mnumessages", WindowKind::Messages, "Chkdisclaimer", "Command3",
     "General", "DisclaimerEnabled"},
};

// The first two paths close only the editing window; the last three go through the main window and
// end the console.
enum class Path { OwnExit, OwnCloseBox, MenuExit, ToolBarExit, FrameCloseBox };

constexpr struct {
    Path path;
    const char* name;
    // This flag decides whether a case checks the end callback's code or checks whether the
    // editing window is still open.
    bool ends_console;
} kPaths[] = {
    {Path::OwnExit, "its Exit button", false},
    {Path::OwnCloseBox, "its close box", false},
    {Path::MenuExit, "Admin > Exit", true},
    {Path::ToolBarExit, "the tool bar's Exit", true},
    {Path::FrameCloseBox, "the main window's close box", true},
};

constexpr Button kAnswers[] = {Button::Yes, Button::No, Button::Cancel};

// Any value other than Yes or No is named "Cancel", which holds only for the three answers in
// kAnswers.
const char* answer_name(Button b) {
    return b == Button::Yes ? "Yes" : b == Button::No ? "No" : "Cancel";
}

// The settings every window saves without a failed check.
constexpr const char* kSettings =
    "MaxReportSize=100\r\n"
    "[Config]\r\nVersionRequestTime=1440\r\nDownloadType=2\r\n"
    "SourceURL=http://www.varnholt.example/pub/update\r\n"
    "[ZipUnzip]\r\nMinCompressionPercentage=25\r\nCompressIfAttachmentsSizeTotalAbove=50\r\n"
    "CompressionMethod=9\r\n"
    "[VirusWarningToAdmin]\r\nEnabled=0\r\n";

class ClosePaths : public MenuWindows {
protected:
    // Every combination starts over. The old main window is destroyed first, so no window or
    // pending question survives. The recorded boxes and end code are cleared. The settings, FTP
    // site list and FTPTemp directory are rewritten, and TempDir is stored, before MDIForm_Load
    // reads them.
    void fresh_start() {
        main_.reset();
        boxes_.clear();
        ended_.reset();
        write_settings(kSettings);
        write("ftpsites.txt", "ftp.varnholt.example /pub/update\r\n");
        fs_mkdir(path("FTPTemp"));
        ini_.inivalue = path("FTPTemp");
        ASSERT_TRUE(ini_.WriteIniValue(prog_, "/varnholt.ini", "TempDir", "Config"));
        // The end callback stores the code it receives, so ended_ stays empty until the console is
        // ended.
        main_ = make_main_window(ini_, boxes_, launcher_, [this](int code) { ended_ = code; });
        ASSERT_TRUE(main_->MDIForm_Load());
        main_->show();
        // Runs the pending events so the shown main window and the windows opened by the load
        // settle before the first trigger.
        QApplication::processEvents();
    }
    static void fs_mkdir(const std::string& dir) { QDir().mkpath(QString::fromStdString(dir)); }

    // Reads the value back from varnholt.ini in the program directory, not from any window.
    std::string stored(const char* section, const char* key) {
        return ini_.ReadIniValue(prog_, "/varnholt.ini", key, section);
    }

    // The one box shown, as the close question of `text`.
    void expect_one_question(std::string_view text) {
        // Exactly one box must have been shown; a second box on any path fails the case here.
        ASSERT_EQ(boxes_.shown().size(), 1u);
        const auto& box = boxes_.shown().front().box;
        EXPECT_EQ(box.icon, Icon::Question);
        EXPECT_EQ(box.title, "Quadrel");
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.buttons, Button::Yes | Button::No | Button::Cancel);
    }

    void take(Path path, QWidget* window, const Editor& e) {
        switch (path) {
            case Path::OwnExit:
                window->findChild<QPushButton*>(QString::fromLatin1(e.exit_button))->click();
                break;
            // Closes the editor's parent widget, the frame around it inside the main window,
            // rather than the editor itself.
            case Path::OwnCloseBox: window->parentWidget()->close(); break;
            case Path::MenuExit: trigger("mnuexit"); break;
            case Path::ToolBarExit:
                main_->findChild<QAction*>(QStringLiteral("Toolbar1_Button7"))->trigger();
                break;
            case Path::FrameCloseBox: main_->close(); break;
        }
        // Processing events after the action lets queued closes, and the console's end, happen
        // before the checks run.
        QApplication::processEvents();
    }

    std::optional<int> ended_;
};

// Four editors, five paths and three answers give 60 runs, each from a fresh start.
TEST_F(ClosePaths, EveryWayOfClosingAModifiedWindowAsksYesNoCancel) {
    for (const Editor& e : kEditors) {
        for (const auto& p : kPaths) {
            for (Button answer : kAnswers) {
                SCOPED_TRACE(std::string(e.name) + ", " + p.name + ", " + answer_name(answer));
                fresh_start();
                trigger(e.item);
                QWidget* window = main_->window_of(e.kind);
                ASSERT_NE(window, nullptr);
                auto* settings = dynamic_cast<SettingsWindow*>(window);
                ASSERT_NE(settings, nullptr);
                // The value is read before the click so a Yes can be checked as a flip: "1" must
                // become "0", and anything else must become "1".
                const std::string before_value = stored(e.section, e.key);
                click_check_box(window->findChild<QCheckBox*>(QString::fromLatin1(e.check)));
                ASSERT_TRUE(settings->modified());
                ASSERT_EQ(main_->panel_text(1), "Modified");
                // The whole settings text is kept so that No and Cancel can be checked as writing
                // nothing.
                const std::string before = settings_text();
                // The queued answer is what the recording boxes return to the close question.
                boxes_.add_answer(answer);

                take(p.path, window, e);

                expect_one_question(settings->close_question());
                // Yes and No both let the close go on; only Cancel keeps the window and the
                // console open.
                const bool closes = answer != Button::Cancel;
                if (answer == Button::Yes) {
                    EXPECT_NE(settings_text(), before);
                    EXPECT_EQ(stored(e.section, e.key), before_value == "1" ? "0" : "1");
                } else {
                    EXPECT_EQ(settings_text(), before);
                }
                if (p.ends_console) {
                    // On a path that ends the console, the callback must receive 0 after Yes or No
                    // and must not be called after Cancel.
                    EXPECT_EQ(ended_, closes ? std::optional<int>(0) : std::nullopt);
                } else {
                    EXPECT_FALSE(ended_);
                    EXPECT_EQ(main_->window_of(e.kind) != nullptr, !closes);
                }
                if (!closes) {
                    EXPECT_TRUE(settings->modified());
                    EXPECT_EQ(main_->panel_text(1), "Modified");
                    // After Cancel the edits are still there, so they are dropped here rather than
                    // left in a modified window for fresh_start to destroy.
                    settings->discard();
                }
            }
        }
    }
}

// Answers the update window that FTP Config opens modally with its Exit, and says it came.
void close_update_window_when_shown(bool& opened) {
    // The function holds a shared pointer to itself so each retry can schedule the same poll
    // again. singleShot runs a copy, so clearing *poll after the click only drops the
    // self-reference stored there.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&opened, poll] {
        // A timer is needed because FTP Config opens the update window modally. The test's own
        // code does not run again until that window closes, but timers still fire inside its event
        // loop.
        auto* proxy = qobject_cast<UpdateWindow*>(QApplication::activeModalWidget());
        if (!proxy) {
            // No modal update window yet, so the poll tries again in 10 ms.
            QTimer::singleShot(10, *poll);
            return;
        }
        opened = true;
        proxy->CmdExit->click();
        *poll = nullptr;
    };
    QTimer::singleShot(0, *poll);
}

// Cancel stops before the update window opens, so the poller is started only for Yes and No;
// otherwise it would poll forever.
TEST_F(ClosePaths, FtpConfigWithUnsavedEditsAsksAndCancelKeepsThem) {
    for (Button answer : kAnswers) {
        SCOPED_TRACE(answer_name(answer));
        fresh_start();
        QWidget* window = main_->window_of(WindowKind::GeneralAdministration);
        ASSERT_NE(window, nullptr);
        auto* settings = dynamic_cast<SettingsWindow*>(window);
        click_check_box(window->findChild<QCheckBox*>(QStringLiteral("Chkadmin")));
        const std::string before = settings_text();
        boxes_.add_answer(answer);
        bool opened = false;
        if (answer != Button::Cancel) close_update_window_when_shown(opened);

        window->findChild<QPushButton*>(QStringLiteral("cmdproxysettings"))->click();
        QApplication::processEvents();

        // The text is compared exactly. This question has no trailing blank, while the update
        // window's question below ends with one.
        expect_one_question("Do You Wish To Save Changes?");
        EXPECT_EQ(opened, answer != Button::Cancel);
        EXPECT_EQ(settings_text() != before, answer == Button::Yes);
        // No reads the stored values back; Cancel keeps the edit on screen.
        EXPECT_EQ(settings->modified(), answer == Button::Cancel);
        // The stored value starts unticked. Yes saves the tick and Cancel keeps it on screen, so
        // only No shows the box unticked again.
        EXPECT_EQ(window->findChild<QCheckBox*>(QStringLiteral("Chkadmin"))->isChecked(),
                  answer != Button::No);
        settings->discard();
    }
}

// Each path is first tried on an untouched window, which must close with no box. It is then tried
// on a window whose server text was changed, under each answer.
TEST_F(ClosePaths, TheUpdateWindowsExitEscapeAndCloseBoxAskBeforeDroppingEdits) {
    const struct {
        const char* name;
        std::function<void(UpdateWindow&)> close;
    } paths[] = {
        {"Exit", [](UpdateWindow& w) { w.CmdExit->click(); }},
        {"Escape", [](UpdateWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"close box", [](UpdateWindow& w) { w.close(); }},
    };
    const std::string site = "http://mirror.varnholt.example/pub/update";
    for (const auto& p : paths) {
        for (Button answer : kAnswers) {
            SCOPED_TRACE(std::string(p.name) + ", " + answer_name(answer));
            fresh_start();
            // Untouched, it closes without a question.
            {
                // The untouched window lives only in this block, so it is destroyed before the
                // edited one is built.
                UpdateWindow untouched(ini_, boxes_, main_.get());
                untouched.show();
                p.close(untouched);
                EXPECT_FALSE(untouched.isVisible());
                EXPECT_TRUE(boxes_.shown().empty());
            }
            UpdateWindow w(ini_, boxes_, main_.get());
            w.show();
            QApplication::processEvents();
            // Setting the combo box's edit text is the only edit. A Yes must store it as SourceURL
            // in [Config].
            w.HTTPServerList->setEditText(QString::fromStdString(site));
            const std::string before = settings_text();
            boxes_.add_answer(answer);

            p.close(w);
            QApplication::processEvents();

            expect_one_question("Do You Wish To Save Changes? ");
            // Only Cancel leaves the window visible, and then the typed site must still be shown.
            EXPECT_EQ(w.isVisible(), answer == Button::Cancel);
            if (answer == Button::Yes) {
                EXPECT_EQ(stored("Config", "SourceURL"), site);
            } else {
                EXPECT_EQ(settings_text(), before);
            }
            if (answer == Button::Cancel) {
                EXPECT_EQ(w.HTTPServerList->currentText().toStdString(), site);
            }
        }
    }
}

}  // namespace
}  // namespace console::testing
