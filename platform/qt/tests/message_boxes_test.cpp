#include "platform/qt/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/tests/temp_dir.h"

namespace platform::qt {
namespace {

namespace fs = std::filesystem;

// A directory of the test's own, with a file's path in it.
struct TempDir : platform::testing::TempDir {
    TempDir() : platform::testing::TempDir("vh-qt") {}
    std::string file(const char* name) const { return *this / name; }
};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Buttons, DefaultIsTheButtonEnterPresses) {
    struct Case {
        Buttons buttons;
        Button expected;
    } cases[] = {
        {Button::Ok, Button::Ok},
        {Button::Ok | Button::Cancel, Button::Ok},
        {Button::Yes | Button::No, Button::Yes},
        {Button::Yes | Button::No | Button::Cancel, Button::Yes},
        {Button::Retry | Button::Cancel, Button::Retry},
        {Button::Abort | Button::Retry | Button::Ignore, Button::Abort},
        {Buttons(), Button::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.buttons.default_button(), c.expected)
            << "buttons " << format_record({{Icon::None, "", "", c.buttons}, Button::None});
}

TEST(Records, RoundTripKeepsEveryByte) {
    const RecordedBox records[] = {
        {{Icon::Error, "Varnholt", "Invalid host name in varnholt.ini", Button::Ok}, Button::Ok},
        {{Icon::Question, "t\\x", "line\r\nnext\ttab \xe9\x80", Button::Yes | Button::No},
         Button::No},
        {{Icon::None, "", "", Buttons()}, Button::None},
    };
    for (const auto& r : records) {
        const std::string line = format_record(r);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        auto back = parse_record(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, r) << line;
    }
}

TEST(Records, MalformedLinesAreRefused) {
    const char* lines[] = {
        "",
        "Error\tt\tx\tOk",                 // a field short
        "Error\tt\tx\tOk\tOk\textra",      // a field too many
        "Loud\tt\tx\tOk\tOk",              // no such icon
        "Error\tt\tx\tOk|Maybe\tOk",       // no such button
        "Error\tt\tbad\\q\tOk\tOk",        // unknown escape
        "Error\tt\ttrailing\\\tOk\tOk",    // escape cut off
    };
    for (const char* line : lines) EXPECT_FALSE(parse_record(line)) << line;
}

TEST(RecordingMessageBoxes, AnswersFromTheScriptThenTheDefault) {
    TempDir dir;
    const std::string record = dir.file("boxes.txt");
    RecordingMessageBoxes boxes({Button::No, Button::Cancel}, record);

    EXPECT_EQ(boxes.question("Quadrel", "Save changes?", Button::Yes | Button::No | Button::Cancel),
              Button::No);
    EXPECT_EQ(boxes.warning("Quadrel", "Sure?", Button::Ok | Button::Cancel), Button::Cancel);
    EXPECT_EQ(boxes.error("Varnholt", "Cannot access Download.log"), Button::Ok);
    EXPECT_EQ(boxes.question("Q", "again?"), Button::Yes);

    const std::vector<RecordedBox> expected = {
        {{Icon::Question, "Quadrel", "Save changes?", Button::Yes | Button::No | Button::Cancel},
         Button::No},
        {{Icon::Warning, "Quadrel", "Sure?", Button::Ok | Button::Cancel}, Button::Cancel},
        {{Icon::Error, "Varnholt", "Cannot access Download.log", Button::Ok}, Button::Ok},
        {{Icon::Question, "Q", "again?", Button::Yes | Button::No}, Button::Yes},
    };
    EXPECT_EQ(boxes.shown(), expected);
    EXPECT_EQ(read_records(record), expected);
}

// The environment hook that built programs use in process-level tests.
class EnvironmentHook : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("VARNHOLT_MESSAGEBOX_ANSWERS");
        ::unsetenv("VARNHOLT_MESSAGEBOX_RECORD");
    }
    TempDir dir;
};

TEST_F(EnvironmentHook, WithoutItTheBoxesAreReal) {
    auto boxes = make_message_boxes();
    ASSERT_TRUE(boxes);
    EXPECT_NE(dynamic_cast<QtMessageBoxes*>(boxes.value().get()), nullptr);
}

TEST_F(EnvironmentHook, ScriptedAnswersAndRecordFile) {
    write_text(dir.file("answers"), "Cancel\n\n  Yes \r\n");
    ::setenv("VARNHOLT_MESSAGEBOX_ANSWERS", dir.file("answers").c_str(), 1);
    ::setenv("VARNHOLT_MESSAGEBOX_RECORD", dir.file("record").c_str(), 1);
    auto boxes = make_message_boxes();
    ASSERT_TRUE(boxes) << boxes.error().text;
    MessageBoxes& b = *boxes.value();
    EXPECT_EQ(b.warning("T", "one", Button::Ok | Button::Cancel), Button::Cancel);
    EXPECT_EQ(b.question("T", "two"), Button::Yes);
    EXPECT_EQ(b.question("T", "three"), Button::Yes);
    auto records = read_records(dir.file("record"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].box.text, "one");
    EXPECT_EQ(records[2].answer, Button::Yes);
}

TEST_F(EnvironmentHook, AnAnswerThatNamesNoButtonIsAnError) {
    write_text(dir.file("answers"), "Ok\nMaybe\n");
    ::setenv("VARNHOLT_MESSAGEBOX_ANSWERS", dir.file("answers").c_str(), 1);
    auto boxes = make_message_boxes();
    ASSERT_FALSE(boxes);
    EXPECT_NE(boxes.error().text.find("Maybe"), std::string::npos) << boxes.error().text;

    ::setenv("VARNHOLT_MESSAGEBOX_ANSWERS", dir.file("missing").c_str(), 1);
    EXPECT_FALSE(make_message_boxes());
}

// The real box shows the converted texts, icon and buttons and reports the button pressed.
TEST(QtMessageBoxes, ShowsTheBoxAndReturnsThePressedButton) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {  // not shown yet
            QTimer::singleShot(10, answer);
            return;
        }
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::No)->click();
    };
    QTimer::singleShot(0, answer);
    QtMessageBoxes boxes;
    Button pressed = boxes.question("Caf\xe9", "Delete \x93x\x94?", Button::Yes | Button::No);
    EXPECT_EQ(pressed, Button::No);
    EXPECT_EQ(title, QString::fromUtf8("Café"));
    EXPECT_EQ(text, QString::fromUtf8("Delete “x”?"));
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
}

}  // namespace
}  // namespace platform::qt
