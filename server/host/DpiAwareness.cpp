/*
 * Tries three Windows calls from newest to oldest, each looked up by name at run time because an
 * older system may lack it, and stops at the first that succeeds.
 */
#include "server/host/DpiAwareness.h"

#include "common/windows/SystemModule.h"
#include "winapi.h"

namespace Vymora {

void setDpiAwareness()
{
    using SetContext = BOOL(WINAPI *)(DPI_AWARENESS_CONTEXT);
    using SetAwareness = HRESULT(WINAPI *)(PROCESS_DPI_AWARENESS);
    using SetAware = BOOL(WINAPI *)();

    static const auto setContext =
        reinterpret_cast<SetContext>(systemFunction(VY_W("user32.dll"), "SetProcessDpiAwarenessContext"));
    if (setContext && setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        return;
    static const auto setAwareness =
        reinterpret_cast<SetAwareness>(systemFunction(VY_W("shcore.dll"), "SetProcessDpiAwareness"));
    if (setAwareness && SUCCEEDED(setAwareness(PROCESS_PER_MONITOR_DPI_AWARE)))
        return;
    // This oldest call makes the process aware of the system DPI alone, not of each monitor's.
    static const auto setAware = reinterpret_cast<SetAware>(systemFunction(VY_W("user32.dll"), "SetProcessDPIAware"));
    if (setAware)
        setAware();
}

} // namespace Vymora
