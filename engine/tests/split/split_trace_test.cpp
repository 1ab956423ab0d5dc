// Golden traces of the body split: every name.eml under data/split/ is claimed (its lines ended
// with CR LF, as the host writes them), read by the header pass and split; the split's flags, its
// splice offsets, what the inventory makes of its segments (whether the message is scanned), the
// attachments it reported and the segment list with every work file's content must equal
// name.trace beside it. A new case is a new pair of files. With
// VARNHOLT_UPDATE_TRACES=1 the traces are written anew (read them before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/split/body_split.h"
#include "engine/header/header_pass.h"
#include "engine/base/message_context.h"
#include "engine/attachments/zip_inventory.h"
#include "message_bench.h"
#include "segment_trace.h"
#include "split_traces.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

std::string trace_of(const fs::path& eml) {
    testing::MessageBench bench;
    const std::string claimed = bench.claim("QL1", testing::crlf(testing::read_raw(eml)));
    MessageContext msg;
    const HeaderOutcome outcome =
        header_pass(bench.run, msg, claimed, recipient_header_name(bench.run)).outcome;
    if (outcome != HeaderOutcome::Process) return "header pass: no body to split\n";
    const std::size_t logged = bench.report().size();
    const bool complete = !split_body(bench.run, msg).has_value();
    inventory_attachments(msg);
    return testing::split_trace(msg, complete, bench.report().substr(logged),
                                {bench.work_dir, bench.queue_dir});
}

TEST(EngineSplitTrace, EveryMessageOfTheFolderGivesItsTrace) {
    const bool update = std::getenv("VARNHOLT_UPDATE_TRACES") != nullptr;
    const auto messages = testing::split_trace_messages();
    ASSERT_FALSE(messages.empty());
    for (const fs::path& eml : messages) {
        const fs::path expected_file = fs::path(eml).replace_extension(".trace");
        const std::string actual = trace_of(eml);
        if (update) testing::write_raw(expected_file, actual);
        EXPECT_EQ(actual, testing::read_raw(expected_file)) << eml.filename().string();
    }
}

}  // namespace
}  // namespace engine
