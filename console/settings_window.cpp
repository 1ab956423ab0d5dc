/*
 * Supplies the default close question and the dialogue that turns the user's answer into whether a
 * settings window may close.
 */
#include "console/settings_window.h"

#include "console/texts.h"
#include "platform/qt/message_boxes.h"

namespace console {

std::string_view SettingsWindow::close_question() const { return texts::kSaveOnClose; }

CloseAnswer ask_save_before_close(SettingsWindow& window, platform::qt::MessageBoxes& boxes) {
    using platform::qt::Button;
    if (!window.modified()) return CloseAnswer::Close;
    switch (boxes.question(texts::kConsoleTitle, window.close_question(),
                           Button::Yes | Button::No | Button::Cancel)) {
        case Button::Yes: return window.save() ? CloseAnswer::Close : CloseAnswer::Stay;
        case Button::No: window.discard(); return CloseAnswer::Close;
        // Cancel, or any button other than Yes or No, keeps the window open with its edits.
        default: return CloseAnswer::Stay;
    }
}

}  // namespace console
