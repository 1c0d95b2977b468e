#pragma once
#include "winapi.h"

namespace Vymora {

// The maintenance commands for the virtual display's root device and its driver. Each runs alone in
// its one-shot process, writes one line per failure and answers false then; nothing is rolled back.

// The instance id of the present display device whose first hardware id is the driver's.
bool findVirtualDisplayDevice(WString &instanceId);
// Registers a new root device with the driver's hardware id, still without a driver.
bool createVirtualDisplayDevice();
// Creates the device when it is missing, then binds the driver from inf unless inf is empty.
bool installVirtualDisplayDriver(const WString &inf);
// Restarts the device, so that the driver starts afresh.
bool restartVirtualDisplayDevice();
// Removes the device when there is one, then the driver package staged from inf unless inf is empty.
bool removeVirtualDisplay(const WString &inf);
// Writes "<text>: <last error>" to standard error.
void reportSetupError(const char *text);

} // namespace Vymora
