#include "tray/intervals.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tray/bounds.h"

namespace tray {
namespace {

// Milliseconds of a real minute, the unit the built-in intervals are stated in.
constexpr long long kRealMinuteMs = 60000;
// Largest value a settings integer may have: settings integers are 32-bit.
constexpr long long kMaxInteger = 2147483647;

struct Hook {
    const char* name;
    int Intervals::*field;
};

constexpr std::array<Hook, 11> kHooks = {{
    {"VARNHOLT_TRAY_ICON_MS", &Intervals::icon_ms},
    {"VARNHOLT_TRAY_UPDATE_START_MS", &Intervals::update_start_ms},
    {"VARNHOLT_TRAY_UPDATE_NOW_MS", &Intervals::update_now_ms},
    {"VARNHOLT_TRAY_POP3_START_MS", &Intervals::pop3_start_ms},
    {"VARNHOLT_TRAY_MINUTE_MS", &Intervals::minute_ms},
    {"VARNHOLT_TRAY_SECOND_MS", &Intervals::second_ms},
    {"VARNHOLT_TRAY_EXIT_WAIT_MS", &Intervals::exit_wait_ms},
    {"VARNHOLT_TRAY_SERVICE_STOP_STEP_MS", &Intervals::service_stop_step_ms},
    {"VARNHOLT_TRAY_LOGOFF_STEP_MS", &Intervals::logoff_step_ms},
    {"VARNHOLT_TRAY_STOP_WAIT_LIMIT_MS", &Intervals::stop_wait_limit_ms},
    {"VARNHOLT_TRAY_REQUEST_TIMEOUT_MS", &Intervals::request_timeout_ms},
}};

std::optional<int> positive(const char* text) {
    if (!text) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc() || *end != '\0' || value <= 0) return std::nullopt;
    return value;
}

int clamp_interval(long long ms) { return static_cast<int>(std::clamp(ms, 0LL, kMaxTimerMs)); }

}  // namespace

Intervals Intervals::from_environment() {
    Intervals intervals;
    for (const Hook& hook : kHooks)
        if (auto value = positive(std::getenv(hook.name))) intervals.*hook.field = *value;
    return intervals;
}

int Intervals::minutes(long long count) const {
    // Both factors fit in 32 bits, so the product fits in 64.
    return clamp_interval(std::clamp(count, 0LL, kMaxInteger) * minute_ms);
}

int Intervals::scaled(long long real_ms) const {
    return clamp_interval(real_ms * minute_ms / kRealMinuteMs);
}

std::optional<long long> read_integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > kMaxInteger) return std::nullopt;
    }
    return value;
}

}  // namespace tray
