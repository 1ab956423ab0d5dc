// Stand-in for the TNEF splitter until it is built: a TNEF file stays one ordinary attachment.
#include "engine/tnef.h"

namespace engine {

void split_tnef(RunContext&, MessageContext&, std::string_view, std::string_view) {}

}  // namespace engine
