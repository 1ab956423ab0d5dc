#include "engine/mailbox.h"

namespace engine {

// The walk over the user mailbox directories is filled in with mailbox mode.
void scan_directory_tree(RunContext&, std::string_view, std::string_view) {}

}  // namespace engine
