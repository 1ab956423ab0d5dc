// The tray controller's intervals, each shortenable by an environment variable (a test hook)
// so that no test waits minutes, and the conversion of the minute settings into intervals.
#pragma once

#include <optional>
#include <string_view>

namespace tray {

struct Intervals {
    int icon_ms = 1000;                // icon timer, while the shell refuses the icon
    int update_start_ms = 15000;       // update timer as created
    int update_now_ms = 150000;        // update timer after UM_UPDATENOW
    int pop3_start_ms = 60000;         // POP3 timer as created
    int minute_ms = 60000;             // one minute of VersionRequestTime, CheckInterval and
                                       // IrveskdownloadTimer
    int second_ms = 1000;              // one second of a proxy's delay page
    int exit_wait_ms = 3000;           // pause after the stop request at Exit
    int service_stop_step_ms = 300;    // probe steps after removing the NT service
    int logoff_step_ms = 100;          // probe steps at a 95-family log-off
    int stop_wait_limit_ms = 30000;    // bound of those two waits
    int request_timeout_ms = 30000;    // bound of one version request

    // The built-in intervals, each replaced by its test hook when that holds a positive number:
    // VARNHOLT_TRAY_ICON_MS, _UPDATE_START_MS, _UPDATE_NOW_MS, _POP3_START_MS, _MINUTE_MS,
    // _SECOND_MS, _EXIT_WAIT_MS, _SERVICE_STOP_STEP_MS, _LOGOFF_STEP_MS, _STOP_WAIT_LIMIT_MS,
    // _REQUEST_TIMEOUT_MS (all prefixed VARNHOLT_TRAY).
    static Intervals from_environment();

    // `minutes` minutes as a timer interval, held at the longest interval a timer takes.
    int minutes(long long minutes) const;
    // A built-in interval stated in real milliseconds, shortened in step with minute_ms.
    int scaled(long long real_ms) const;
};

// A settings value read as a whole number: optional '+', decimal digits, at most the largest
// 32-bit integer. A sign '-' (a negative value), blanks or other characters make it no integer.
std::optional<long long> read_integer(std::string_view text);

}  // namespace tray
