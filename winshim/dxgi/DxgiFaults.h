#pragma once
// The fault plan as the DXGI and Direct3D calls take it: a forced HRESULT under the method's name.
#include "winshim/base/WinBase.h"

namespace winshim {

// True with the forced HRESULT (fallback when the entry names none) when a fault is due for api.
bool forcedResult(const char *api, HRESULT fallback, HRESULT &result);

} // namespace winshim
