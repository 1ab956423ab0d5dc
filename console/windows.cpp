#include "console/windows.h"

#include "console/general_admin.h"

namespace console {

std::unique_ptr<MainMenu> make_main_window(Editini& ini, platform::qt::MessageBoxes& boxes,
                                           platform::qt::Launcher& launcher,
                                           std::function<void(int)> end_console) {
    auto window = std::make_unique<MainMenu>(ini, boxes, launcher, std::move(end_console));
    window->set_window_factory(WindowKind::GeneralAdministration,
                               [](ConsoleFrame& frame, QWidget* parent) -> QWidget* {
                                   return new GeneralAdministration(frame, parent);
                               });
    // Content Control, Messages and Compression have no window yet: their entries open nothing.
    return window;
}

}  // namespace console
