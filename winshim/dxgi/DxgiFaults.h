#pragma once
// The fault plan as the DXGI and Direct3D calls take it: a forced HRESULT under the method's name.
#include "winshim/base/WinBase.h"

#include <initializer_list>

namespace winshim {

// True with the forced HRESULT (fallback when the entry names none) when a fault is due for api.
bool forcedResult(const char *api, HRESULT fallback, HRESULT &result);

// True with the failure of a call whose module (or a module it needs) the machine lacks: every
// entry of a module that would not load fails as Windows fails it, not only LoadLibrary.
bool moduleAbsent(std::initializer_list<const char16_t *> files, HRESULT &result);

} // namespace winshim
