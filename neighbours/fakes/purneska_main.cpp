// Purneska.exe: stand-in for the NT service wrapper of the dispatcher.
//
// Records each start in starts.txt of its own directory (neighbours/fakes/record.h). With
// "-remove" it also stops the dispatcher as a service removal would: it creates the dispatcher's
// stop semaphore tesmurak.sem in its directory and does not wait. "-install" and anything else
// are only recorded.
// Exit codes: 0 done; 1 the record or the semaphore could not be written.
#include "neighbours/fakes/record.h"
#include "platform/files.h"

namespace {

platform::Status act(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "-remove")
        return fakes::request_dispatcher_stop(platform::executable_directory());
    return {};
}

}  // namespace

int main(int argc, char** argv) { return fakes::run_fake(argc, argv, act); }
