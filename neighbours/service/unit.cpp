#include "neighbours/service/unit.h"

#include <cerrno>
#include <unistd.h>

#include "platform/files.h"

namespace service {

platform::Result<std::string> unit_for(std::string_view dir, std::string_view shipped_text) {
    for (const char c : dir)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '%' ||
            c == '$' || c == '\\' || c == 0x7f)
            return platform::Error{EINVAL, "the unit cannot name the directory " + std::string(dir) +
                                               " as it is; edit " + std::string(kUnitName) +
                                               " by hand"};
    std::string text;
    std::size_t from = 0;
    for (std::size_t at; (at = shipped_text.find(kUnitHome, from)) != std::string_view::npos;
         from = at + kUnitHome.size()) {
        text.append(shipped_text.substr(from, at - from));
        text.append(dir);
    }
    text.append(shipped_text.substr(from));
    return text;
}

std::string service_manager_problem() {
    if (!platform::is_directory("/run/systemd/system")) return "systemd does not run on this machine";
    if (::geteuid() != 0) return "installing a system service needs root";
    return {};
}

}  // namespace service
