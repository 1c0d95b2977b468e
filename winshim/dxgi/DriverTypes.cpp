/*
 * Looks up how device creation ends for a driver type in the machine's settings, as a failure or a
 * possibly changed feature level.
 */
#include "winshim/dxgi/DriverTypes.h"

#include "winshim/machine/Machine.h"

namespace winshim {

namespace {

const char *driverTypeName(D3D_DRIVER_TYPE driverType)
{
    switch (driverType) {
    case D3D_DRIVER_TYPE_WARP:
        return "warp";
    default:
        return "hardware";
    }
}

} // namespace

bool driverTypeOutcome(D3D_DRIVER_TYPE driverType, D3D_FEATURE_LEVEL &level, HRESULT &result)
{
    const Json devices = machineSetting("d3d11Devices");
    const Json &entry = member(devices, driverTypeName(driverType));
    if (!entry.is_object())
        return false;
    // A "result" wins over a "featureLevel" in the same entry, and any value there ends the
    // caller's creation.
    const Json &failure = member(entry, "result");
    if (!failure.is_null()) {
        result = HRESULT(intOf(failure, E_FAIL));
        return true;
    }
    const int64_t named = intOf(member(entry, "featureLevel"));
    // Levels are plain numbers, so 45056 (0xB000) means 11_0; anything not above 0 keeps the level
    // already chosen.
    if (named > 0)
        level = D3D_FEATURE_LEVEL(named);
    return false;
}

} // namespace winshim
