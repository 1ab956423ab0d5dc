// Falmord.exe: the hidden-window host. Starts the program its one argument names (an absolute
// path, the dispatcher) in that program's directory without waiting for it, and ends.
// Exit codes: 0 started; 1 no single absolute path given, or the start failed.
#include <cstdio>

#include "neighbours/service/detached.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Falmord.exe: expects the path of the program to host\n");
        return 1;
    }
    const auto started = service::start_detached(argv[1]);
    if (started) return 0;
    std::fprintf(stderr, "Falmord.exe: %s\n", started.error().text.c_str());
    return 1;
}
