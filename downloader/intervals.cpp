#include "downloader/intervals.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "downloader/bounds.h"

namespace downloader {
namespace {

int hook(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text) return fallback;
    int value = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc() || *end != '\0' || value <= 0) return fallback;
    return value;
}

}  // namespace

Intervals Intervals::from_environment() {
    return {hook("VARNHOLT_DOWNLOAD_WATCHDOG_MS", kWatchdogMs),
            hook("VARNHOLT_DOWNLOAD_TIMEOUT_MS", kRequestTimeoutMs),
            hook("VARNHOLT_DOWNLOAD_FINISHER_MS", kFinisherMs)};
}

}  // namespace downloader
