#include "tray/platform_info.h"

#include <unistd.h>

#include "platform/files.h"

namespace tray {

std::string ThisPlatform::service_problem() const {
    if (!platform::is_directory("/run/systemd/system")) return "systemd does not run on this machine";
    if (::geteuid() != 0) return "installing a system service needs root";
    return {};
}

}  // namespace tray
