// The body split's entry to the TNEF splitter.
#include "engine/tnef.h"
#include "engine/tnef_split.h"

namespace engine {

void split_tnef(RunContext& run, MessageContext& msg, std::string_view file,
                std::string_view work_dir) {
    tnef::split_tnef(run, msg, file, work_dir);
}

}  // namespace engine
