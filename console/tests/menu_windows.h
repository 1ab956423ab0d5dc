// The main window over a program directory and a host directory of their own, with the
// console's real settings windows: a test opens a window from the menu, scripts the message
// boxes and the file picker, and reads the files the window wrote.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/editini.h"
#include "console/main_window.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"

class QCheckBox;

namespace console::testing {

// What the next file picker is answered with.
struct PickerAnswer {
    enum Kind { Pick, OkWithoutFile, Cancel } kind = Cancel;
    std::string path = {};  // Pick: typed into the name box and confirmed before OK
};

class MenuWindows : public ::testing::Test {
protected:
    void SetUp() override;

    // The settings file: [General] Apppath for the host directory, then `rest` as it stands.
    void write_settings(const std::string& rest);
    std::string settings_text() const;
    std::string settings_head() const;  // what write_settings puts before `rest`

    std::string path(const std::string& name) const { return prog_ + "/" + name; }
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;
    // The names in the program directory, sorted.
    std::vector<std::string> names() const;

    // The main window, loaded and shown (it opens General Administration itself).
    MainMenu& main();
    // Triggers the menu entry `item` and gives the settings window it opened.
    template <class W>
    W& open(const char* item, WindowKind kind) {
        trigger(item);
        auto* window = dynamic_cast<W*>(main().window_of(kind));
        EXPECT_NE(window, nullptr) << item;
        return *window;
    }
    void trigger(const char* item);
    bool is_open(WindowKind kind) { return main().window_of(kind) != nullptr; }

    // The boxes shown so far as "<icon mark><text>": '!' a warning, '?' a question, '-' other;
    // every one of them titled "Quadrel".
    std::vector<std::string> shown();
    void answer(const std::vector<platform::qt::Button>& answers);

    // Answers the next file picker; the pattern it opened with is kept in picker_patterns_.
    void answer_picker(PickerAnswer answer);

    QTemporaryDir dir_;
    std::string prog_, host_;
    Editini ini_;
    platform::qt::RecordingMessageBoxes boxes_;
    platform::qt::RecordingLauncher launcher_;
    std::unique_ptr<MainMenu> main_;
    std::vector<std::string> picker_patterns_;
};

// Clicks a check box on its indicator (a click beside its caption would miss it).
void click_check_box(QCheckBox* box);

// The text as printable ASCII: other bytes as \xNN, CR and LF as \r and \n.
std::string visible(const std::string& bytes);

}  // namespace console::testing
