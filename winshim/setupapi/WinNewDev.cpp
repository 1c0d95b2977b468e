/*
 * Binds a driver package to the devices that carry a hardware id, and removes a package together
 * with its bindings. Each call checks rights and arguments, resolves the INF to a local file, then
 * makes its edits in one updateMachine callback that reports through a captured error code.
 * Binding covers two sources: devices listed in the machine file, and nodes of the simulated USB
 * bus, which are recorded in the same device list. finish turns the write result and the error
 * code into the return value and the last error.
 */
#include "winshim/setupapi/WinNewDev.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/cfgmgr/UsbDeviceNodes.h"
#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/machine/Machine.h"
#include "winshim/setupapi/DriverStore.h"

using winshim::Json;

namespace {

constexpr DWORD genericFailure = 31;

bool hasHardwareId(const Json &device, const std::string &id)
{
    // The whole id has to match one of the device's own; a shared beginning is not enough.
    for (const std::string &own : winshim::hardwareIdsOf(device))
        if (winshim::sameText(own, id))
            return true;
    return false;
}

// The machine file's own devices; with the simulated bus selected, its USB nodes are the bus's.
bool bindListedDevices(Json &machine, Json &devices, const std::string &id, const std::string &package,
                       bool busSelected)
{
    bool bound = false;
    for (Json &device : devices) {
        if (busSelected && winshim::isUsbNode(device))
            continue;
        if (!winshim::devicePresent(device) || !hasHardwareId(device, id))
            continue;
        // A device that runs the driver already restarts with the new package.
        if (winshim::carriesDriverInterface(device))
            winshim::restartDisplayDriver(machine);
        winshim::bindPackage(devices, device, package);
        bound = true;
    }
    return bound;
}

// A node of the simulated bus takes the package through the machine file's entry of its id, made
// when it has none; the package puts WinUSB on it.
bool bindBusNodes(Json &devices, const std::vector<Json> &nodes, const std::string &id, const std::string &package)
{
    bool bound = false;
    for (const Json &node : nodes) {
        if (!hasHardwareId(winshim::withHeldMembers(devices, node), id))
            continue;
        const std::string instanceId = winshim::textOf(winshim::member(node, "instanceId"));
        // Looked up afresh for each node, because appending an entry for an earlier node can move
        // the others and leave old pointers dangling.
        Json *entry = winshim::deviceById(devices, instanceId);
        if (!entry) {
            devices.push_back(Json{{"instanceId", instanceId}});
            // Taken after the push_back, so it points at the entry in its final place. The entry
            // starts with its id alone and gets the package and service below.
            entry = &devices.back();
        }
        winshim::bindPackage(devices, *entry, package);
        (*entry)["service"] = "WinUSB";
        bound = true;
    }
    return bound;
}

BOOL finish(bool written, DWORD error)
{
    // A failed write replaces even ERROR_SUCCESS, since the edits made in the callback were not
    // saved.
    if (!written)
        error = genericFailure;
    if (error == ERROR_SUCCESS)
        return TRUE;
    SetLastError(error);
    return FALSE;
}

} // namespace

BOOL WINAPI UpdateDriverForPlugAndPlayDevicesW(HWND, LPCWSTR hardwareId, LPCWSTR fullInfPath, DWORD,
                                               PBOOL rebootRequired)
{
    // Cleared before the first check, so the caller reads a defined value after a failure too.
    if (rebootRequired)
        *rebootRequired = FALSE;
    if (winshim::installerRefused("UpdateDriverForPlugAndPlayDevicesW"))
        return FALSE;
    const std::string id = winshim::narrow(hardwareId);
    std::string file;
    // Tested before the INF is looked for, so an empty id gives ERROR_INVALID_PARAMETER even when
    // the file is missing as well.
    if (id.empty() || !fullInfPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!winshim::infFile(fullInfPath, file)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The bus is looked at before the machine file is locked, since looking reads that file.
    const bool busSelected = winshim::usbBusSelected();
    const std::vector<Json> busNodes = winshim::usbBusNodes();
    // Starts as the failure and is cleared by either binding step: one listed device and no bus
    // node is a success, while no match in both leaves this error.
    DWORD error = ERROR_NO_SUCH_DEVINST;
    const bool written = winshim::updateMachine([&](Json &machine) {
        // Gives the existing name when an INF of that file name is staged, so repeating the call
        // binds the same oemN.inf.
        const std::string package = winshim::stagePackage(machine, file);
        Json &devices = machine["devices"];
        // A missing or malformed list becomes an empty array, which the loop can walk and
        // bindBusNodes can append to.
        if (!devices.is_array())
            devices = Json::array();
        if (bindListedDevices(machine, devices, id, package, busSelected))
            error = ERROR_SUCCESS;
        // Runs even when a listed device was bound, so one call can reach both kinds of device.
        if (bindBusNodes(devices, busNodes, id, package))
            error = ERROR_SUCCESS;
    });
    return finish(written, error);
}

BOOL WINAPI DiUninstallDriverW(HWND, LPCWSTR infPath, DWORD, PBOOL needReboot)
{
    if (needReboot)
        *needReboot = FALSE;
    if (winshim::installerRefused("DiUninstallDriverW"))
        return FALSE;
    std::string file;
    if (!infPath || !winshim::infFile(infPath, file)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Starts as success here, unlike in the binding call, and only a package that is not in the
    // store changes it.
    DWORD error = ERROR_SUCCESS;
    const bool written = winshim::updateMachine([&](Json &machine) {
        // Only the file name of the INF counts, so it may lie in another folder than the one it
        // was staged from.
        const std::string name = winshim::stagedPackage(machine, file);
        // There is no packageInUse check as in SetupUninstallOEMInfW: a package still bound to
        // devices is taken from them and removed.
        if (name.empty() || !winshim::unstagePackage(machine, name))
            error = ERROR_NOT_FOUND;
    });
    return finish(written, error);
}
