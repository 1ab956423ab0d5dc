// A console frame for tests of the settings windows: a program directory of its own with a real
// settings file, the recording message boxes and launcher, scripted answers for the path
// picker, and a record of the first status panel.
#pragma once

#include <QMainWindow>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/editini.h"
#include "console/settings_window.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"

namespace console::testing {

// Recording boxes that also call `on_show` as each box comes up, so that a test sees the state
// of a window while its message shows.
class WatchedBoxes : public platform::qt::RecordingMessageBoxes {
public:
    platform::qt::Button show(const platform::qt::Box& box) override {
        if (on_show) on_show(box);
        return RecordingMessageBoxes::show(box);
    }
    std::function<void(const platform::qt::Box&)> on_show;
    // The texts of the boxes shown so far.
    std::vector<std::string> texts() const;
};

// One request of the path picker.
struct PathRequest {
    std::string picker;
    std::string start;
    bool operator==(const PathRequest&) const = default;
};

class SettingsFrame : public ConsoleFrame {
public:
    SettingsFrame();

    // ConsoleFrame.
    Editini& ini() override { return ini_; }
    platform::qt::MessageBoxes& boxes() override { return boxes_; }
    platform::qt::Launcher& launcher() override { return launcher_; }
    QWidget* frame_widget() override { return &main_; }
    void show_modified(bool modified) override { panel = modified ? "Modified" : ""; }
    std::optional<std::string> select_path(std::string_view picker,
                                           std::string_view start) override;
    void select_file(std::string& selectedfile) override { (void)selectedfile; }

    const std::string& dir() const { return ini_.consoledir; }
    std::string path(const std::string& name) const { return dir() + "/" + name; }
    std::string settings() const { return path("varnholt.ini"); }
    std::string settings_text() const;
    void write_settings(const std::string& text) const;
    std::string get(const char* section, const char* key) const;
    void set(const char* section, const char* key, const std::string& value) const;

    WatchedBoxes boxes_;
    platform::qt::RecordingLauncher launcher_;
    std::string panel;                                    // the first status panel
    std::deque<std::optional<std::string>> path_answers;  // nothing: Cancel
    std::vector<PathRequest> path_requests;

private:
    QTemporaryDir tmp_;
    Editini ini_;
    QMainWindow main_;
};

}  // namespace console::testing
