// The time bounds of an FTP or HTTP run beside the watchdog, which only catches silence: one on
// the whole run and one on each transfer, from its size at the slowest rate a real update set
// is fetched at (Intervals). A peer that keeps talking without getting anywhere (a reply line
// every few seconds, half a byte a second) thus still ends the run.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "downloader/intervals.h"

namespace downloader {

class Deadlines : public QObject {
    Q_OBJECT
public:
    // `expired` gets the log text of the bound that ran out; it is called from the event loop.
    Deadlines(const Intervals& intervals, std::function<void(const std::string&)> expired);

    void start_run();
    // A transfer of at most `bytes` begins; `what` names it in the log text.
    void start_transfer(std::int64_t bytes, std::string what);
    void stop_transfer();
    void stop_all();

private:
    Intervals intervals_;
    std::function<void(const std::string&)> expired_;
    QTimer run_;
    QTimer transfer_;
    std::string what_;
};

}  // namespace downloader
