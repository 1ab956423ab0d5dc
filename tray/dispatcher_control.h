// What the tray controller does to the dispatcher: the lock-file probe of tesmurak.lck, the
// stop request, and the bounded wait for the dispatcher's end.
#pragma once

#include <chrono>

#include "platform/result.h"
#include "tray/home.h"

namespace tray {

// The dispatcher runs: a delete of tesmurak.lck is refused (a stale file goes as a side effect).
bool dispatcher_runs(const Home& home);

// Creates tesmurak.sem, zeskavor.sem and EXITSCAN.SEM, each empty (an existing one is kept).
platform::Status make_stop_request(const Home& home);

// Blocks until the lock-file probe of tesmurak.lck holds, testing every `step`; false when
// `limit` passed first.
bool wait_for_dispatcher_end(const Home& home, std::chrono::milliseconds step,
                             std::chrono::milliseconds limit);

}  // namespace tray
