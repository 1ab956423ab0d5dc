// The platform identifier the tray controller reads at start: 1 for the 95 family, 2 for NT.
// This platform reports 2; tests give 1 to reach the 95-family paths. And whether the service
// wrapper can install the dispatcher's service here (a systemd unit: systemd must run and the
// tray be root); tests say it can or why not.
#pragma once

#include <string>

#include "tray/bounds.h"

namespace tray {

class PlatformInfo {
public:
    virtual ~PlatformInfo() = default;
    virtual int isitnt() const = 0;
    // Why the service cannot be installed or removed from here, or "" when it can.
    virtual std::string service_problem() const { return {}; }
};

class ThisPlatform : public PlatformInfo {
public:
    int isitnt() const override { return kPlatformNT; }
    std::string service_problem() const override;
};

}  // namespace tray
