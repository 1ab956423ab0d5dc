// Falmord.exe: stand-in for the hidden-window host that runs the dispatcher without a window.
//
// Records each start in starts.txt of its own directory (neighbours/fakes/record.h), then starts
// the program its one argument names (an absolute path, the dispatcher) in that program's
// directory without waiting for it, and notes its process id in dispatchers.txt there.
// Exit codes: 0 started; 1 no single absolute path given, or the record or the start failed.
#include "neighbours/fakes/record.h"

namespace {

platform::Status act(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1)
        return platform::Error{EINVAL, "expects the path of the program to host"};
    return fakes::start_dispatcher(arguments[0]);
}

}  // namespace

int main(int argc, char** argv) { return fakes::run_fake(argc, argv, act); }
