// Stand-in for the message pipeline until its stages are built: the body is split into its work
// files (see split_record.h for the test hook that keeps them) and the message is given back
// unchanged.
//
// Test hook, for the queue pass's end-state tests only: the environment variable
// VARNHOLT_TEST_END_STATE holds a comma list of "<claimed file name>=<state>", the state being
// "quarantine", "delete" or "skip"; the named message gets that flag as a pipeline stage would
// set it. Nothing reads the variable once the pipeline replaces this file.
#include <cstdlib>
#include <string>

#include "engine/body_split.h"
#include "engine/pipeline.h"
#include "engine/split_record.h"
#include "engine/strings.h"
#include "platform/files.h"
#include "platform/names.h"

namespace engine {

namespace {

constexpr const char* kEndStateHook = "VARNHOLT_TEST_END_STATE";

void apply_test_end_state(MessageContext& msg) {
    const char* hook = std::getenv(kEndStateHook);
    if (!hook) return;
    const std::string_view name = platform::file_name_part(msg.queue_file);
    for (const std::string& item : list_items(hook)) {
        std::size_t eq = item.find('=');
        if (eq == std::string::npos || !platform::iequals(item.substr(0, eq), name)) continue;
        std::string_view state = std::string_view(item).substr(eq + 1);
        if (state == "quarantine") msg.quarantine_message = true;
        if (state == "delete") msg.delete_message = true;
        if (state == "skip") msg.skip_message = true;
    }
}

}  // namespace

void process_message(RunContext& run, MessageContext& msg, std::string_view,
                     std::string_view work_dir, ScanMode) {
    split_body(run, msg, work_dir);
    if (msg.skip_message) return;
    record_split(msg, work_dir);
    apply_test_end_state(msg);
}

}  // namespace engine
