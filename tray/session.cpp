// The session end: the stop request, and at a 95-family log-off with the 9x service installed
// the dispatcher's restart for the next session.
#include "tray/bounds.h"
#include "tray/dispatcher_control.h"
#include "tray/tray_window.h"

namespace tray {

bool TrayWindow::FormQueryEndSession(bool logoff) {
    if (platform_id_ == kPlatformNT) {
        if (home_.read("General", "installasntservice", "0") == "0") make_stop_request();
        return true;
    }
    if (!logoff) return true;
    if (home_.read("General", "installas95service", "0") != "1") {
        make_stop_request();
        return true;
    }
    if (home_.findfile("tesmurak.lck", false) && !home_.findfile("tesmurak.lck", true))
        make_stop_request();
    wait_for_dispatcher_end(context_.intervals.logoff_step_ms);
    if (home_.read("General", "HideVarnholtServiceWindow", "1") == "1")
        home_.start(*context_.launcher, "Falmord.exe", {home_.path("Tesmurak.exe")});
    else
        home_.start(*context_.launcher, "Yorbat.exe", {"-d"});
    return true;
}

void TrayWindow::end_session() {
    // Nothing else ends this process at the end of a session: delete the icon and end.
    end_program();
}

}  // namespace tray
