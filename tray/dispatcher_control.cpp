#include "tray/dispatcher_control.h"

#include <array>
#include <fcntl.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace tray {
namespace {

constexpr std::string_view kDispatcherLock = "tesmurak.lck";
constexpr std::array<std::string_view, 3> kStopSemaphores = {"tesmurak.sem", "zeskavor.sem",
                                                              "EXITSCAN.SEM"};
constexpr unsigned kSemaphoreMode = 0644;

platform::Status create_empty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kSemaphoreMode);
    if (fd < 0) return platform::Error::from_errno("cannot create " + path);
    ::close(fd);
    return {};
}

}  // namespace

bool dispatcher_runs(const Home& home) { return !home.findfile(kDispatcherLock, true); }

platform::Status make_stop_request(const Home& home) {
    platform::Status result;
    for (std::string_view name : kStopSemaphores)
        if (auto made = create_empty(home.path(name)); !made && result) result = made;
    return result;
}

bool wait_for_dispatcher_end(const Home& home, std::chrono::milliseconds step,
                             std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (dispatcher_runs(home)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace tray
