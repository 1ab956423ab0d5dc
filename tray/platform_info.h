// The platform identifier the tray controller reads at start: 1 for the 95 family, 2 for NT.
// This platform reports 2; tests give 1 to reach the 95-family paths.
#pragma once

#include "tray/bounds.h"

namespace tray {

class PlatformInfo {
public:
    virtual ~PlatformInfo() = default;
    virtual int isitnt() const = 0;
};

class ThisPlatform : public PlatformInfo {
public:
    int isitnt() const override { return kPlatformNT; }
};

}  // namespace tray
