#pragma once
// A setup device-information set (SetupDiGetClassDevsW's list of devices) that is destroyed when its
// owner goes. Header-only, so that each program owns its lists the same way.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

struct DeviceInfoSetTraits {
    using Handle = HDEVINFO;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    // SetupDiGetClassDevsW reports failure as INVALID_HANDLE_VALUE; null is never a list either.
    static bool valid(Handle set) { return set && set != INVALID_HANDLE_VALUE; }
    static void close(Handle set) { SetupDiDestroyDeviceInfoList(set); }
};

using DeviceInfoSetOwner = ResourceOwner<DeviceInfoSetTraits>;

} // namespace Vymora
