// The console's windows as the start-up shows them: the splash and the main window with the
// settings windows it opens.
#pragma once

#include <functional>
#include <memory>

#include "console/main_window.h"
#include "console/splash.h"

namespace console {

// The main window, with a window factory for every settings window the console has.
std::unique_ptr<MainMenu> make_main_window(Editini& ini, platform::qt::MessageBoxes& boxes,
                                           platform::qt::Launcher& launcher,
                                           std::function<void(int)> end_console);

}  // namespace console
