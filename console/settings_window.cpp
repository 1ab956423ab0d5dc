#include "console/settings_window.h"

#include "console/texts.h"
#include "platform/qt/message_boxes.h"

namespace console {

namespace {

// The close question keeps its trailing blank.
constexpr std::string_view kSaveOnClose = "Do You Wish To Save Changes? ";

}  // namespace

std::string_view SettingsWindow::close_question() const { return kSaveOnClose; }

CloseAnswer ask_save_before_close(SettingsWindow& window, platform::qt::MessageBoxes& boxes) {
    using platform::qt::Button;
    if (!window.modified()) return CloseAnswer::Close;
    switch (boxes.question(texts::kConsoleTitle, window.close_question(),
                           Button::Yes | Button::No | Button::Cancel)) {
        case Button::Yes: return window.save() ? CloseAnswer::Close : CloseAnswer::Stay;
        case Button::No: window.discard(); return CloseAnswer::Close;
        default: return CloseAnswer::Stay;
    }
}

}  // namespace console
