// What the window tests on Xvfb know of their run: the screen size and scale it was started with. The
// README's pictures come from the 1024x768 run.
#pragma once

#include <string>

namespace console::testing {

struct ScreenRun {
    std::string size;         // "1024x768"
    std::string scale = "1";  // QT_SCALE_FACTOR
    bool takes_readme_pictures() const { return size == "1024x768" && scale == "1"; }
};

inline ScreenRun& screen_run() {
    static ScreenRun run;
    return run;
}

}  // namespace console::testing
