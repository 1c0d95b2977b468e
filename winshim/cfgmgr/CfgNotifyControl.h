#pragma once
// Test controls of the device-event registrations. Product code never includes this.
#include "winshim/cfgmgr/WinCfgNotify.h"

namespace winshim {

// Calls every live registration's callback once with action, on the calling thread, as Windows would
// for an event of that kind (an interface event's data names no real interface).
void cmNotifyAll(CM_NOTIFY_ACTION action);
// The number of live registrations.
int cmRegistrations();

} // namespace winshim
