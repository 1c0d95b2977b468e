/*
 * Answers three dwmapi calls from the simulated machine's state. The two that change a window
 * check their arguments first, then ask the fault plan, and only then write to the call log, so a
 * rejected or refused call leaves no entry there. No state is kept here between calls.
 */
#include "winshim/dwm/WinDwm.h"

#include "winshim/base/WinVersion.h"
#include "winshim/machine/Machine.h"

#include <cstring>

namespace {

bool refused(const char *api, HRESULT &result)
{
    winshim::Json fault;
    if (!winshim::takeFault(api, fault))
        return false;
    result = HRESULT(winshim::intOf(winshim::member(fault, "result"), E_FAIL));
    return true;
}

// A failed version query gives build 0, which lies below the first build of every known attribute,
// so DwmSetWindowAttribute then answers E_INVALIDARG for all of them.
DWORD machineBuild()
{
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    return RtlGetVersion(&info) == STATUS_SUCCESS ? info.dwBuildNumber : 0;
}

// The first build that knows attribute; 0 for one the compositor never knows.
DWORD firstBuildOf(DWORD attribute)
{
    switch (attribute) {
    case DWMWA_TRANSITIONS_FORCEDISABLED:
        // 1 admits every build that could be read; 0 is already taken for an unknown attribute.
        return 1;
    case DWMWA_USE_IMMERSIVE_DARK_MODE:
        return 18985;
    case DWMWA_WINDOW_CORNER_PREFERENCE:
    case DWMWA_MICA_EFFECT:
        return 22000;
    case DWMWA_SYSTEMBACKDROP_TYPE:
        return 22621;
    default:
        return 0;
    }
}

void record(const char *api, HWND window, winshim::Json details)
{
    details["api"] = api;
    details["hwnd"] = uint64_t(reinterpret_cast<uintptr_t>(window));
    winshim::observe("windowCalls", std::move(details));
}

} // namespace

HRESULT WINAPI DwmIsCompositionEnabled(BOOL *enabled)
{
    if (!enabled)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    if (refused("DwmIsCompositionEnabled", result))
        return result;
    *enabled = winshim::boolOf(winshim::machineSetting("dwmComposition"), true) ? TRUE : FALSE;
    return S_OK;
}

HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size)
{
    if (!window)
        return E_HANDLE;
    const DWORD first = firstBuildOf(attribute);
    // Attribute 38 on build 22000 fails here because 22000 < 22621, while attribute 33 passes. The
    // size test must come before the 4-byte copy below.
    if (!value || size != 4 || first == 0 || machineBuild() < first)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    if (refused("DwmSetWindowAttribute", result))
        return result;
    int32_t number = 0;
    // The value arrives as an untyped pointer, so its bytes are copied instead of read through a
    // cast pointer.
    std::memcpy(&number, value, sizeof number);
    record("DwmSetWindowAttribute", window, {{"attribute", attribute}, {"value", number}});
    return S_OK;
}

HRESULT WINAPI DwmExtendFrameIntoClientArea(HWND window, const MARGINS *margins)
{
    if (!window)
        return E_HANDLE;
    if (!margins)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    if (refused("DwmExtendFrameIntoClientArea", result))
        return result;
    record("DwmExtendFrameIntoClientArea", window,
           {{"margins",
             {margins->cxLeftWidth, margins->cxRightWidth, margins->cyTopHeight, margins->cyBottomHeight}}});
    return S_OK;
}
