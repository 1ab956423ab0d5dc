#include "downloader/deadlines.h"

#include <algorithm>
#include <climits>

namespace downloader {

Deadlines::Deadlines(const Intervals& intervals, std::function<void(const std::string&)> expired)
    : intervals_(intervals), expired_(std::move(expired)) {
    run_.setSingleShot(true);
    transfer_.setSingleShot(true);
    connect(&run_, &QTimer::timeout, this, [this] {
        transfer_.stop();
        expired_("the run did not end within " + std::to_string(intervals_.run_limit_ms) + " ms");
    });
    connect(&transfer_, &QTimer::timeout, this, [this] {
        expired_(what_ + ": not received within " +
                 std::to_string(transfer_.interval()) + " ms");
    });
}

void Deadlines::start_run() { run_.start(intervals_.run_limit_ms); }

void Deadlines::start_transfer(std::int64_t bytes, std::string what) {
    what_ = std::move(what);
    const std::int64_t ms = std::min<std::int64_t>(intervals_.transfer_limit_ms(bytes), INT_MAX);
    transfer_.start(static_cast<int>(ms));
}

void Deadlines::stop_transfer() { transfer_.stop(); }

void Deadlines::stop_all() {
    run_.stop();
    transfer_.stop();
}

}  // namespace downloader
