#pragma once
// The simulated machine's device tree, member "devices", as cfgmgr32, SetupAPI and newdev share it.
// Besides what cfgmgr32 reads ("instanceId", "present", "problem", "interfaces"), a device may carry
// "classGuid" (its setup class, "{guid}"), "hardwareIds" (an array of texts, the multi-string of
// SPDRP_HARDWAREID), "driverPackage" (the driver-store name of the package bound to it, "oemN.inf")
// and "driverKey" (its driver's key under the class, "{class guid}\NNNN"). A device of the display
// class that has a package bound carries an interface of the virtual display driver's class.
// Internal to the stand-in and its tests.
#include "winshim/base/WinBase.h"
#include "winshim/machine/MachineJson.h"

#include <string>
#include <vector>

namespace winshim {

// Lower-case "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", the form the tree keeps.
std::string guidText(const GUID &guid);
// The GUID of such a text, in either case; false when it is none.
bool parseGuid(const std::string &text, GUID &guid);
std::string lowerText(std::string text);
bool sameText(const std::string &a, const std::string &b);
// UTF-16 to UTF-8 and back, for names and ids.
std::string narrow(const WCHAR *text);
WString widen(const std::string &text);

extern const GUID displayClassGuid;
extern const GUID driverInterfaceGuid;

// The tree as programs see it: the machine file's "devices" with the simulated USB bus's nodes
// (winshim/cfgmgr/UsbDeviceNodes.h). A device's place in it is its DEVINST less 1. Never call it while
// the machine file is locked for a change.
Json deviceTree();

bool devicePresent(const Json &device);
std::vector<std::string> hardwareIdsOf(const Json &device);
// The texts of an array member of the device.
std::vector<std::string> textsOf(const Json &device, const std::string &key);
// The device with that instance id (any case), or null.
Json *deviceById(Json &devices, const std::string &instanceId);
const Json *deviceById(const Json &devices, const std::string &instanceId);

// "prefix\NNNN" with the lowest four-digit number that neither the tree nor taken holds.
std::string generatedInstanceId(const Json &devices, const std::string &prefix, const std::vector<std::string> &taken);

// Binds the driver package to a device: its driver key (kept when it has one), no problem left from
// a missing driver, and the driver's interface on a display device.
void bindPackage(Json &devices, Json &device, const std::string &package);
// Takes the bound package away: the device is left without a driver (problem 28) and interface.
void unbindPackage(Json &device);
// Whether the device carries an interface of the virtual display driver's class.
bool carriesDriverInterface(const Json &device);
// Whether a present device without a problem carries the virtual display driver's interface.
bool displayDriverRunning(const Json &devices);

} // namespace winshim
