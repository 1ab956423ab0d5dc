/*
 * Builds a program directory and a host directory in a temporary folder, writes the settings file
 * there, and drives the main window over them. main() creates the window on first use, and
 * trigger, open and is_open all go through it, so a test that resets main_ gets a fresh window on
 * its next call. Message-box answers are queued in boxes_ before the action that shows the box.
 * The file picker is answered by a timer that polls from inside the picker's own modal loop.
 */
#include "console/tests/menu_windows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "console/file_picker.h"
#include "console/tests/console_dir.h"
#include "console/windows.h"

namespace console::testing {

namespace fs = std::filesystem;
using platform::qt::Icon;

void MenuWindows::SetUp() {
    // canonical resolves links in the temporary path, so the paths given to the windows match the
    // real ones; it requires the directory to exist already.
    prog_ = fs::canonical(dir_.path().toStdString()).string() + "/prog";
    host_ = fs::canonical(dir_.path().toStdString()).string() + "/host";
    fs::create_directories(prog_);
    fs::create_directories(host_);
    write_file(host_ + "/QUILLET.INI", "[Domain]\r\nDomainName=example.com\r\n");
    // An empty rest still writes the [General] head, so the settings file exists with Apppath set
    // before any window loads.
    write_settings("");
    ini_.consoledir = prog_;
}

std::string MenuWindows::settings_head() const { return "[General]\r\nApppath=" + host_ + "\r\n"; }

void MenuWindows::write_settings(const std::string& rest) {
    write_file(path("varnholt.ini"), settings_head() + rest);
}

std::string MenuWindows::settings_text() const { return read_file(path("varnholt.ini")); }

std::string MenuWindows::read(const std::string& name) const { return read_file(path(name)); }

void MenuWindows::write(const std::string& name, const std::string& bytes) const {
    write_file(path(name), bytes);
}

std::vector<std::string> MenuWindows::names() const {
    std::vector<std::string> out;
    // Only the directory's own entries, not subdirectories; sorting makes the result independent
    // of iteration order.
    for (const auto& e : fs::directory_iterator(prog_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

MainMenu& MenuWindows::main() {
    if (!main_) {
        // The window is built once and kept until main_ is reset; the int callback passed last
        // does nothing here.
        main_ = make_main_window(ini_, boxes_, launcher_, [](int) {});
        // MDIForm_Load must succeed, and processEvents lets work queued by loading and showing run
        // before the caller looks at windows.
        EXPECT_TRUE(main_->MDIForm_Load());
        main_->show();
        QApplication::processEvents();
    }
    return *main_;
}

void MenuWindows::trigger(const char* item) {
    // Entries are found by objectName; a missing one fails the test and returns before anything is
    // triggered.
    auto* action = main().findChild<QAction*>(QString::fromLatin1(item));
    ASSERT_NE(action, nullptr) << item;
    action->trigger();
    QApplication::processEvents();
}

std::vector<std::string> MenuWindows::shown() {
    std::vector<std::string> out;
    for (const auto& r : boxes_.shown()) {
        EXPECT_EQ(r.box.title, "Quadrel") << r.box.text;
        // For example, a warning box with text "Bad" is recorded as "!Bad".
        const char mark = r.box.icon == Icon::Warning    ? '!'
                          : r.box.icon == Icon::Question ? '?'
                                                         : '-';
        out.push_back(mark + r.box.text);
    }
    return out;
}

void MenuWindows::answer(const std::vector<platform::qt::Button>& answers) {
    for (auto b : answers) boxes_.add_answer(b);
}

void MenuWindows::answer_picker(PickerAnswer answer) {
    // The picker is modal: it is answered from the event loop it runs.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, answer, poll] {
        // Until a FilePicker is the active modal widget, this retries every 10 ms; the picker's
        // modal loop keeps the timers running.
        auto* picker = qobject_cast<FilePicker*>(QApplication::activeModalWidget());
        if (!picker) {
            QTimer::singleShot(10, *poll);
            return;
        }
        auto* name = picker->findChild<QLineEdit*>(QStringLiteral("filename"));
        // The name box is read before anything is typed into it, so the recorded pattern is the
        // one the picker opened with.
        picker_patterns_.push_back(name->text().toStdString());
        if (answer.kind == PickerAnswer::Pick) {
            name->setText(QString::fromStdString(answer.path));
            // Return confirms the typed path before OK is clicked.
            QTest::keyClick(name, Qt::Key_Return);
        }
        // OkWithoutFile and Pick both click OK; only Cancel clicks the cancel button.
        const char* button = answer.kind == PickerAnswer::Cancel ? "cmdcancelpath" : "cmdsavepath";
        QTest::mouseClick(picker->findChild<QPushButton*>(QString::fromLatin1(button)),
                          Qt::LeftButton);
        *poll = nullptr;  // ends the cycle of the shared pointer
    };
    // Call this before the action that opens the picker, because that action blocks in the
    // picker's loop.
    QTimer::singleShot(0, *poll);
}

void click_check_box(QCheckBox* box) {
    // The click lands at (h/2, h/2) from the box's left edge. For a 20-pixel-high box that is (10,
    // 10), inside the indicator.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
}

std::string visible(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are unsigned, so the nibble split works above 0x7F: byte 0xE9 becomes \xE9 and a tab
    // becomes \x09, and a backslash is doubled so the escapes stay unambiguous.
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
    return out;
}

}  // namespace console::testing
