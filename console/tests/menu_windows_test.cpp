// The Content Control, Messages and Compression windows as the main window opens and closes
// them: the menu entry and the tool bar, one window of a kind, the close question on every way
// of closing with each answer.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

#include "console/tests/console_dir.h"
#include "console/tests/menu_windows.h"
#include "platform/profile.h"

namespace console::testing {
namespace {

using platform::qt::Box;
using platform::qt::Button;
using platform::qt::Icon;

// One row per settings window: how it is opened, how the opened window is named and titled, and
// which check box is stored under which key. The tests loop over these rows.
struct Kind {
    WindowKind kind;
    const char* item;       // the menu entry
    int tool_button;        // position on the tool bar
    const char* name;       // the window's objectName
    const char* caption;
    const char* check_box;  // a switch the test ticks
    const char* section;
    const char* key;        // the switch's key
};

// The order matters: the close test indexes its exit-button names by a row's position here.
constexpr Kind kKinds[] = {
    {WindowKind::ContentControl, "mnucctrl", 2, "cctrl", "Content Control", "Chkcctrl", "General",
     "ContentControlEnabled"},
    {WindowKind::Compression, "mnucompression", 3, "encrypt", "Compression Control",
     "Chkcoutboundatt", "ZipUnzip", "CompressOutgoingAttachments"},
    {WindowKind::Messages, "mnumessages", 4, "message", "Varnholt Messages", "Chkdisclaimer",
     "General", "DisclaimerEnabled"},
};

// Valid numbers, so that a save of the Compression window passes its checks.
const char* const kSettings =
    "[ZipUnzip]\r\nMinCompressionPercentage=30\r\nCompressIfAttachmentsSizeTotalAbove=10\r\n";

class MenuWindowsTest : public MenuWindows {
protected:
    // The base SetUp wrote an empty rest; kSettings replaces it before any window opens.
    void SetUp() override {
        MenuWindows::SetUp();
        write_settings(kSettings);
    }
    // Null whenever no window of this kind is open.
    QWidget* window(const Kind& k) { return main().window_of(k.kind); }
    QAction* item(const Kind& k) { return main().findChild<QAction*>(k.item); }
    std::string stored(const Kind& k) {
        // Reads the file on disk, so only what a save actually wrote shows up; the close test
        // expects an empty string when nothing was saved.
        return platform::profile::read(path("varnholt.ini"), k.section, k.key);
    }
    void tick(const Kind& k) {
        click_check_box(window(k)->findChild<QCheckBox*>(k.check_box));
    }
};

TEST_F(MenuWindowsTest, EachWindowOpensOnceFromItsMenuEntryAndItsToolButton) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        // None of these three windows is open yet when its row is reached, so its menu entry must
        // start unchecked.
        EXPECT_FALSE(item(k)->isChecked());
        trigger(k.item);
        QWidget* w = window(k);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName().toStdString(), k.name);
        EXPECT_EQ(w->windowTitle().toStdString(), k.caption);
        EXPECT_TRUE(item(k)->isChecked());
        main().Toolbar1_ButtonClick(k.tool_button);
        // Getting the same pointer back shows that the tool button fronted the open window rather
        // than making a second one.
        EXPECT_EQ(window(k), w) << "the open window is brought to the front";
        EXPECT_EQ(qobject_cast<QMdiSubWindow*>(w->parentWidget()),
                  main().findChild<QMdiArea*>()->activeSubWindow());
        // This closes the window without any change made, so no save question may appear; that is
        // checked after the loop.
        qobject_cast<QMdiSubWindow*>(w->parentWidget())->close();
        QApplication::processEvents();
        EXPECT_EQ(window(k), nullptr);
        EXPECT_FALSE(item(k)->isChecked());
        main().Toolbar1_ButtonClick(k.tool_button);
        EXPECT_NE(window(k), nullptr);
    }
    EXPECT_EQ(shown(), std::vector<std::string>{});
}

TEST_F(MenuWindowsTest, TheCloseQuestionOnEveryWayOfClosingWithEachAnswer) {
    enum Way { ExitButton, CloseBox, MainWindow };
    // Three ways of closing times three answers: Yes saves and closes, No closes without saving,
    // and Cancel neither saves nor closes.
    const struct {
        Way way;
        Button answer;
        bool saved, closed;
    } cases[] = {
        {ExitButton, Button::Yes, true, true},   {ExitButton, Button::No, false, true},
        {ExitButton, Button::Cancel, false, false}, {CloseBox, Button::Yes, true, true},
        {CloseBox, Button::No, false, true},     {CloseBox, Button::Cancel, false, false},
        {MainWindow, Button::Yes, true, true},   {MainWindow, Button::No, false, true},
        {MainWindow, Button::Cancel, false, false},
    };
    // Exit-button names for each row of kKinds, in the same order: Compression uses CmdExit, the
    // other two use Command3.
    const char* const exits[] = {"Command3", "CmdExit", "Command3"};
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        const Kind& k = kKinds[i];
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(k.name) + " way " + std::to_string(c.way) + " " +
                         std::string(platform::qt::button_name(c.answer)));
            // Each case starts from fresh settings, a new main window and an empty box record. A
            // save made by an earlier case therefore cannot reach stored() or the box count.
            write_settings(kSettings);
            main_.reset();
            boxes_.clear();
            trigger(k.item);
            tick(k);
            // The answer is queued before the close, because the question box is shown while the
            // close is handled.
            answer({c.answer});
            QWidget* w = window(k);
            switch (c.way) {
                case ExitButton:
                    QTest::mouseClick(w->findChild<QWidget*>(exits[i]), Qt::LeftButton);
                    break;
                case CloseBox: qobject_cast<QMdiSubWindow*>(w->parentWidget())->close(); break;
                case MainWindow: main().close(); break;
            }
            QApplication::processEvents();
            // Exactly one box is expected: the question. That holds even when the whole main
            // window is closed.
            ASSERT_EQ(boxes_.shown().size(), 1u);
            EXPECT_EQ(boxes_.shown()[0].box,
                      (Box{Icon::Question, "Quadrel", "Do you wish to save changes? ",
                           Button::Yes | Button::No | Button::Cancel}));
            // Yes stores the ticked switch as "1"; No and Cancel leave nothing stored under the
            // key.
            EXPECT_EQ(stored(k), c.saved ? "1" : "");
            // For MainWindow, the window that must stay open is the main window, so its visibility
            // is checked rather than the settings window.
            const bool open = c.way == MainWindow ? main().isVisible() : window(k) != nullptr;
            EXPECT_EQ(open, !c.closed);
            if (!c.closed) {
                // After Cancel the unsaved change remains, and panel 1 of the main window reads
                // Modified.
                EXPECT_EQ(main().panel_text(1).toStdString(), "Modified");
            }
        }
    }
}

}  // namespace
}  // namespace console::testing
