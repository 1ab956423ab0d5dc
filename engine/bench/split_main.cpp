// One body split as a process of its own, for timing the split against other programs that take
// a message apart into a directory: the header pass and the split of MESSAGE with DIR as the
// work directory (and the program directory), and with --second-view the second view after it.
// The part files stay in DIR; the report lines go to standard output. Exit status 0 when the
// split (and the second view) ran, 1 when the message was not split, 2 for a wrong command line.
//
// Built twice: without VARNHOLT_WITH_SECOND_VIEW the program does not reference the second view,
// so it starts without loading the MIME library, as a split inside the engine's pass (which loads
// its libraries once per pass, not once per message) does not pay for it either.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/split/body_split.h"
#include "engine/header/header_pass.h"
#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#ifdef VARNHOLT_WITH_SECOND_VIEW
#include "engine/scan/second_view.h"
#endif

int main(int argc, char** argv) {
    const bool second_view = argc == 4 && std::strcmp(argv[3], "--second-view") == 0;
    if (argc != 3 && !second_view) {
        std::fprintf(stderr, "usage: %s MESSAGE DIR [--second-view]\n", argv[0]);
        return 2;
    }
    engine::RunContext run;
    run.run_dir = std::string(argv[2]) + "/";
    run.work_dir = argv[2];
    std::error_code ignored;
    std::filesystem::create_directories(run.work_dir, ignored);
    run.names.seed(1);
    engine::MessageContext msg;
    if (engine::header_pass(run, msg, argv[1], "X-QLRcpt-To").outcome !=
        engine::HeaderOutcome::Process)
        return 1;
    if (engine::split_body(run, msg).has_value()) return 1;
#ifdef VARNHOLT_WITH_SECOND_VIEW
    if (second_view && !engine::read_second_view(run, msg)) return 1;
#else
    if (second_view) {
        std::fprintf(stderr, "%s: built without the second view\n", argv[0]);
        return 2;
    }
#endif
    return 0;
}
