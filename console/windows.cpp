#include "console/windows.h"

#include "console/compression_window.h"
#include "console/content_control.h"
#include "console/general_admin.h"
#include "console/messages_window.h"

namespace console {

std::unique_ptr<MainMenu> make_main_window(Editini& ini, platform::qt::MessageBoxes& boxes,
                                           platform::qt::Launcher& launcher,
                                           std::function<void(int)> end_console) {
    auto window = std::make_unique<MainMenu>(ini, boxes, launcher, std::move(end_console));
    window->set_window_factory(WindowKind::GeneralAdministration,
                               [](ConsoleFrame& frame, QWidget* parent) -> QWidget* {
                                   return new GeneralAdministration(frame, parent);
                               });
    window->set_window_factory(WindowKind::ContentControl,
                               [](ConsoleFrame& frame, QWidget* parent) -> QWidget* {
                                   return new ContentControl(frame, parent);
                               });
    window->set_window_factory(WindowKind::Compression,
                               [](ConsoleFrame& frame, QWidget* parent) -> QWidget* {
                                   return new CompressionWindow(frame, parent);
                               });
    window->set_window_factory(WindowKind::Messages,
                               [](ConsoleFrame& frame, QWidget* parent) -> QWidget* {
                                   return new MessagesWindow(frame, parent);
                               });
    return window;
}

}  // namespace console
