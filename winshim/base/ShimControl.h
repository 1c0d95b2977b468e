#pragma once
// Test controls of the simulated machine's base services. Product code never includes this.
#include "winshim/base/WinBase.h"

namespace winshim {

// Makes one export of a module look absent to GetProcAddress (names as the product spells them).
void setExportMissing(const char *module, const char *procName, bool missing);
// Restores every export.
void clearMissingExports();

// The Windows build RtlGetVersion reports; 0 (the start value) takes the simulated machine's.
void setWindowsBuild(DWORD build);

// Calls of timeBeginPeriod and timeEndPeriod since the process started.
struct TimerPeriodCalls {
    long begin = 0;
    long end = 0;
};
TimerPeriodCalls timerPeriodCalls();

} // namespace winshim
