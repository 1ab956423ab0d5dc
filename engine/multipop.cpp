#include "engine/multipop.h"

namespace engine {

// Reading multipop.dat into the user directories is filled in with mailbox mode.
void load_multipop_dirs(RunContext&, std::string_view) {}

}  // namespace engine
