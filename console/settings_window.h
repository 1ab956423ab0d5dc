// What a settings window of the console and the main window mainmenu know of each other.
//
// A settings window is a QWidget (its objectName is the window's own name, "admin", ...) that
// also implements SettingsWindow, and is built as `Window(ConsoleFrame& frame, QWidget* parent)`.
// The main window opens it as a sub-window of its frame, one per kind, and ticks the window's
// menu entry while it lives; the window reaches the main window only through ConsoleFrame.
//
// The modified flag: a window that keeps one shows it in the frame's first status panel through
// show_modified(). Every way of closing it asks ask_save_before_close(): its own close box and
// Exit button, and the main window's close box, Admin > Exit and the tool bar's Exit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace platform::qt {
class Launcher;
class MessageBoxes;
}  // namespace platform::qt

namespace console {

class Editini;

// The settings windows the main window opens from its menus and tool bar.
enum class WindowKind {
    GeneralAdministration,  // "admin", menu entry mnuscanner
    ContentControl,         // menu entry mnucctrl
    Compression,            // menu entry mnucompression
    Messages,               // menu entry mnumessages
};

// The part every settings window with a modified flag implements.
class SettingsWindow {
public:
    virtual ~SettingsWindow() = default;

    // True while the window holds edits not yet saved.
    virtual bool modified() const = 0;
    // Runs every check of the window and, only when all pass, writes its settings and clears
    // the flag. False when a check failed (after the check's own message): nothing is written,
    // the flag stays set and the window stays open.
    virtual bool save() = 0;
    // Drops the unsaved edits' claim: clears the flag (the status panel is emptied).
    virtual void discard() = 0;
    // The text of the close question; the windows differ in its letter case.
    virtual std::string_view close_question() const;
};

// What a settings window sees of the main window.
class ConsoleFrame {
public:
    virtual ~ConsoleFrame() = default;

    virtual Editini& ini() = 0;
    virtual platform::qt::MessageBoxes& boxes() = 0;
    virtual platform::qt::Launcher& launcher() = 0;
    // The widget modal windows of a settings window are shown over.
    virtual QWidget* frame_widget() = 0;

    // Called by a settings window after its flag changed. The first panel of the status bar
    // shows "Modified" while `modified` or another open settings window is modified, and is
    // empty otherwise.
    virtual void show_modified(bool modified) = 0;

    // The path picker "Select Path" named `picker` ("frmselectpath", "frmselectpath1"),
    // opened on `start` when that names an existing directory, else on the console directory.
    // The directory chosen (absolute, spelled as on disk, without a trailing '/' but "/" for
    // the root), or nothing after Cancel.
    virtual std::optional<std::string> select_path(std::string_view picker,
                                                   std::string_view start) = 0;

    // The file picker "Open": in, `selectedfile` holds the pattern; out, the path chosen, or
    // the pattern unchanged after Cancel (file_picker.h).
    virtual void select_file(std::string& selectedfile) = 0;
};

// The answer to the close question of a modified window.
enum class CloseAnswer {
    Close,  // not modified, or Yes with a successful save, or No (the flag cleared)
    Stay,   // Cancel, or Yes with a failed check
};

// The window's close question, "Do You Wish To Save Changes? " unless it says otherwise (Yes,
// No, Cancel; question icon; title "Quadrel") when the window is modified; nothing is asked
// otherwise.
CloseAnswer ask_save_before_close(SettingsWindow& window, platform::qt::MessageBoxes& boxes);

}  // namespace console
