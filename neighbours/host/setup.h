// `setup`: lays out a host directory as the host leaves it after its own installation.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace host {

struct SetupOptions {
    std::string domain = "example.com";       // [Domain] DomainName
    std::string outbound;                     // [Special] OutBoundDomain
    std::string version = "3.0";              // [Version] Version
    std::vector<std::string> users;           // user list entries with a mailbox each
    std::vector<std::string> excluded_users;  // user list entries whose flags keep them out
    std::vector<std::string> multipop_users;  // multipop.dat entries (also users)
    std::vector<std::pair<std::string, std::string>> translations;  // translat.dat lines
    std::vector<std::string> local_domains;  // domains.dat sections besides `domain`
};

// Creates `hostdir` (absolute) with QUILLET.INI, LocalQ/, RemoteQ/, the Mailbox/ tree and the
// data files. An existing QUILLET.INI keeps its other lines; the data files are written anew.
platform::Status setup_host(const std::string& hostdir, const SetupOptions& options);

}  // namespace host
