#pragma once
// A device information set of SetupAPI: the devices it lists or creates, by instance id, with what
// the set alone knows of them (devices created and not yet registered, class install parameters).
// Internal to the stand-in.
#include "winshim/setupapi/WinSetupApi.h"

#include <string>
#include <vector>

namespace winshim {

struct DeviceInfoElement {
    std::string instanceId;
    GUID classGuid{};
    std::vector<std::string> hardwareIds; // until the device is registered
    bool registered = false;
    bool hasParams = false;
    SP_PROPCHANGE_PARAMS params{};
};

struct DeviceInfoSet {
    bool hasClass = false;
    GUID classGuid{};
    bool presentOnly = false;
    bool hasParams = false;
    SP_PROPCHANGE_PARAMS params{};
    std::vector<DeviceInfoElement> elements;
};

// A new set, owned by the list of live sets until destroySet.
HDEVINFO createSet(const GUID *classGuid, bool presentOnly);
bool destroySet(HDEVINFO handle);
// The live set of a handle; null with ERROR_INVALID_HANDLE.
DeviceInfoSet *setOf(HDEVINFO handle);
// The element data names; null with ERROR_INVALID_PARAMETER or ERROR_INVALID_USER_BUFFER.
DeviceInfoElement *elementOf(DeviceInfoSet *set, const SP_DEVINFO_DATA *data);
// Fills data for element index; false with ERROR_INVALID_USER_BUFFER for a wrong cbSize.
bool describeElement(const DeviceInfoSet &set, size_t index, SP_DEVINFO_DATA *data);

} // namespace winshim
