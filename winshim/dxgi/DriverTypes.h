#pragma once
// What D3D11CreateDevice answers per driver type, from the machine's "d3d11Devices": an object from
// "hardware" or "warp" to {"featureLevel": level} (the device comes up at exactly that level, whatever
// was asked) or {"result": HRESULT} (the device fails). A driver type the member does not name comes up
// at the first level asked. Internal to the stand-in.
#include "winshim/dxgi/WinD3D11.h"

namespace winshim {

// True with the failure in result when the machine refuses driverType; otherwise level may change.
bool driverTypeOutcome(D3D_DRIVER_TYPE driverType, D3D_FEATURE_LEVEL &level, HRESULT &result);

} // namespace winshim
