#include "winshim/setupapi/WinNewDev.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/machine/Machine.h"
#include "winshim/setupapi/DriverStore.h"

using winshim::Json;

namespace {

constexpr DWORD genericFailure = 31;

bool hasHardwareId(const Json &device, const std::string &id)
{
    for (const std::string &own : winshim::hardwareIdsOf(device))
        if (winshim::sameText(own, id))
            return true;
    return false;
}

BOOL finish(bool written, DWORD error)
{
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
    if (rebootRequired)
        *rebootRequired = FALSE;
    if (winshim::installerRefused("UpdateDriverForPlugAndPlayDevicesW"))
        return FALSE;
    const std::string id = winshim::narrow(hardwareId);
    std::string file;
    if (id.empty() || !fullInfPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!winshim::infFile(fullInfPath, file)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    DWORD error = ERROR_NO_SUCH_DEVINST;
    const bool written = winshim::updateMachine([&](Json &machine) {
        const std::string package = winshim::stagePackage(machine, file);
        Json &devices = machine["devices"];
        if (!devices.is_array())
            return;
        for (Json &device : devices) {
            if (!winshim::devicePresent(device) || !hasHardwareId(device, id))
                continue;
            // A device that runs the driver already restarts with the new package.
            if (winshim::carriesDriverInterface(device))
                winshim::restartDisplayDriver(machine);
            winshim::bindPackage(devices, device, package);
            error = ERROR_SUCCESS;
        }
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
    DWORD error = ERROR_SUCCESS;
    const bool written = winshim::updateMachine([&](Json &machine) {
        const std::string name = winshim::stagedPackage(machine, file);
        if (name.empty() || !winshim::unstagePackage(machine, name))
            error = ERROR_NOT_FOUND;
    });
    return finish(written, error);
}
