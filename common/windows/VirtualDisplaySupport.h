#pragma once
#include "winapi.h"

#include <cstdint>

namespace Vymora {

// Whether this PC can run the product's indirect display driver.
enum VirtualDisplaySupport : int {
    DisplaySupportAvailable = 0,
    DisplayDriverNotInstalled = 1,
    DisplayArmPc = 2,
    DisplayDriverProblem = 4,
    DisplayWindowsTooOld = 5,
};

// The support value, computed afresh on every call (installing or repairing the driver changes it).
int virtualDisplaySupport();
// The same check for a given Windows build.
int virtualDisplaySupportAt(uint32_t windowsBuild);

// 0 no interface of the driver's class, 1 found (path set to the first one), 2 the lookup failed.
int findDriverInterface(WString &path);
// The path of the first present interface of the driver's class; empty when there is none or the
// lookup fails.
WString presentDriverInterface();
bool deviceNodeOfInterface(const WString &path, DEVINST &node);

} // namespace Vymora
