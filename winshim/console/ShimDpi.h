#pragma once
// Test view of the DPI awareness the process asked for. Product code never includes this.

namespace winshim {

enum class DpiAwareness { Unaware, System, PerMonitor, PerMonitorV2 };

DpiAwareness processDpiAwareness();

} // namespace winshim
