// Yorbat.exe: stand-in for the starter of the dispatcher.
//
// Records each start in starts.txt of its own directory (neighbours/fakes/record.h), then starts
// the dispatcher Tesmurak.exe of that directory without waiting for it (with no argument, and
// with "-d" alike) and notes its process id in dispatchers.txt.
// Exit codes: 0 started; 1 the record could not be written or the dispatcher not started.
#include "neighbours/fakes/record.h"
#include "platform/files.h"

namespace {

platform::Status act(const std::vector<std::string>&) {
    return fakes::start_dispatcher(
        platform::join_path(platform::executable_directory(), fakes::kDispatcher));
}

}  // namespace

int main(int argc, char** argv) { return fakes::run_fake(argc, argv, act); }
