// Yorbat.exe: the starter of the dispatcher. Starts Tesmurak.exe of its own directory without
// waiting for it (with no argument, and with "-d" alike) and ends; the dispatcher keeps running.
// Exit codes: 0 started; 1 the dispatcher could not be started (the reason on standard error).
#include <cstdio>

#include "neighbours/service/detached.h"
#include "platform/files.h"

int main() {
    const auto started =
        service::start_detached(platform::join_path(platform::executable_directory(), "Tesmurak.exe"));
    if (started) return 0;
    std::fprintf(stderr, "Yorbat.exe: %s\n", started.error().text.c_str());
    return 1;
}
