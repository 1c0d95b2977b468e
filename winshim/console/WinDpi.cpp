/*
 * Keeps one process-wide DPI awareness value, which starts as Unaware. The three setters overwrite
 * it, so the last accepted call wins, and processDpiAwareness reads it back. Being atomic, it
 * needs no lock.
 */
#include "winshim/console/WinDpi.h"
#include "winshim/console/ShimDpi.h"

#include <atomic>

namespace {

std::atomic<winshim::DpiAwareness> awareness{winshim::DpiAwareness::Unaware};

} // namespace

BOOL WINAPI SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context)
{
    if (context != DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    awareness.store(winshim::DpiAwareness::PerMonitorV2);
    return TRUE;
}

HRESULT WINAPI SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value)
{
    if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE)
        return E_INVALIDARG;
    // The cast relies on both enums numbering their first three levels alike: 2 becomes
    // PerMonitor.
    awareness.store(static_cast<winshim::DpiAwareness>(value));
    return S_OK;
}

BOOL WINAPI SetProcessDPIAware()
{
    awareness.store(winshim::DpiAwareness::System);
    return TRUE;
}

namespace winshim {

DpiAwareness processDpiAwareness()
{
    return awareness.load();
}

} // namespace winshim
