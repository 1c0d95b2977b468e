#pragma once
// Per-monitor DPI awareness. The simulated machine has no scaled windows, so the calls only record
// the awareness the process asked for; the product finds them through GetProcAddress.
#include "winshim/base/WinBase.h"

struct DPI_AWARENESS_CONTEXT__;
using DPI_AWARENESS_CONTEXT = DPI_AWARENESS_CONTEXT__ *;
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 (reinterpret_cast<DPI_AWARENESS_CONTEXT>(intptr_t(-4)))

enum PROCESS_DPI_AWARENESS {
    PROCESS_DPI_UNAWARE = 0,
    PROCESS_SYSTEM_DPI_AWARE = 1,
    PROCESS_PER_MONITOR_DPI_AWARE = 2,
};

BOOL WINAPI SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context);
HRESULT WINAPI SetProcessDpiAwareness(PROCESS_DPI_AWARENESS awareness);
BOOL WINAPI SetProcessDPIAware();
