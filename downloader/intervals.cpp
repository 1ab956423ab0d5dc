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
            hook("VARNHOLT_DOWNLOAD_FINISHER_MS", kFinisherMs),
            hook("VARNHOLT_DOWNLOAD_RUN_LIMIT_MS", kRunLimitMs),
            hook("VARNHOLT_DOWNLOAD_MS_PER_MIB", kMsPerMiB),
            hook("VARNHOLT_DOWNLOAD_TRANSFER_GRACE_MS", kTransferGraceMs)};
}

std::int64_t Intervals::transfer_limit_ms(std::int64_t bytes) const {
    constexpr std::int64_t kMiB = 1024 * 1024;
    // Whole MiB rounded up; bytes are at most kMaxFileBytes, so this cannot overflow.
    return transfer_grace_ms + (bytes + kMiB - 1) / kMiB * ms_per_mib;
}

}  // namespace downloader
