#include "engine/update_install.h"

namespace engine {

// The installation of a finished download is filled in with the update installation.
void install_update(RunContext&, std::string_view) {}

}  // namespace engine
