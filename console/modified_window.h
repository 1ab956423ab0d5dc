// What the Content Control, Messages and Compression windows share as settings windows: the
// modified flag shown in the main window's status panel, the save questions in their letter
// case, Exit and the close box, and the report of a failed write.
#pragma once

#include <QWidget>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "console/settings_window.h"
#include "platform/result.h"

class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;

namespace console {

// A control given its name and tool tip.
template <class W>
W* named_control(W* widget, const char* name, const char* tip = nullptr) {
    widget->setObjectName(QString::fromLatin1(name));
    if (tip) widget->setToolTip(QString::fromLatin1(tip));
    return widget;
}

// A multi-line text box with both scroll bars, its lines not wrapped.
QPlainTextEdit* scrolled_text_box(const char* name);

// The buttons at the foot of a window, in a row to the right.
QHBoxLayout* button_row(std::initializer_list<QPushButton*> buttons);

class TextBoxFile;

class ModifiedWindow : public QWidget, public SettingsWindow {
    Q_OBJECT
public:
    // SettingsWindow. save() is savedetails and, when it worked, the cleared flag.
    bool modified() const override { return ismodified_; }
    bool save() override;
    void discard() override { set_modified(false); }
    std::string_view close_question() const override;

    // Checks and writes every value of the window; false, after the box that says why, when a
    // check or a write failed (the flag then stays as it was).
    virtual bool savedetails() = 0;

protected:
    ModifiedWindow(ConsoleFrame& frame, QWidget* parent);

    ConsoleFrame& frame() const { return frame_; }
    void set_modified(bool modified);
    void warn(std::string_view text);
    // The warning for a write that failed, naming the platform's reason; false.
    bool report_failed_save(const platform::Status& status);
    // One warning for each file that exists but could not be read while loading.
    void report_unreadable(const std::vector<platform::Error>& files);

    // Refresh: while modified, "Do you wish to save changes?" (Yes, No) and on Yes savedetails.
    // True when the window may read its values back: not modified, No, or a save that worked.
    bool refresh_may_read();
    // Exit: the close question while modified, then the window closes unless it stays.
    void exit_window();
    // A key that types into `box` sets the flag even when the text does not change.
    void mark_modified_on_keys(QWidget* box);
    // A text box whose edits set the flag: every change of its text and every key typed into it.
    void watch_text_box(QPlainTextEdit* box);
    // The import through the file picker: the file chosen shown in the box and the flag set;
    // nothing changes after Cancel, a file that cannot be read, or one that holds a character
    // outside Windows-1252 (refused naming `field`).
    void import_into(TextBoxFile& file, std::string_view field);

    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ConsoleFrame& frame_;
    bool ismodified_ = false;
};

}  // namespace console
