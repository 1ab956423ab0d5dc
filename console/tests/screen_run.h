// What the window tests on Xvfb know of their run: the screen size it was started with. The
// README's pictures come from the 1024x768 run.
#pragma once

#include <string>

namespace console::testing {

struct ScreenRun {
    std::string size;  // "1024x768"
    bool takes_readme_pictures() const { return size == "1024x768"; }
};

inline ScreenRun& screen_run() {
    static ScreenRun run;
    return run;
}

}  // namespace console::testing
