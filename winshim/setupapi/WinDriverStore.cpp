/*
 * Adds INFs to the simulated driver store and removes them by stored name. Both calls pass
 * installerRefused first, then do their lookup and their change in a single updateMachine
 * callback, so that the decision and the edit see the same state. The callback only records its
 * outcome in captured variables; the last error is set after it has run, and a failed write takes
 * precedence over that outcome.
 */
#include "winshim/setupapi/WinSetupApi.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/Objects.h"
#include "winshim/setupapi/DriverStore.h"

#include <algorithm>

namespace {

constexpr DWORD genericFailure = 31;

// The stored path and a pointer to its file-name part, as far as the caller gave room.
BOOL giveStoredName(const std::string &name, PWSTR destination, DWORD size, PDWORD requiredSize, PWSTR *component)
{
    const WString path = winshim::widen(winshim::storedInfFolder + name);
    // Set before anything can fail, in characters with the null: "C:\Windows\INF\oem0.inf" has 23,
    // so 24 is reported.
    if (requiredSize)
        *requiredSize = DWORD(path.size() + 1);
    // Cleared first, so it stays null for a size query or a buffer that is too small.
    if (component)
        *component = nullptr;
    if (!destination)
        return TRUE;
    if (size < path.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(path.begin(), path.end(), destination);
    destination[path.size()] = 0;
    // For oem0.inf this is 23 - 8 = 15, the first character after the folder.
    if (component)
        *component = destination + (path.size() - name.size());
    return TRUE;
}

} // namespace

BOOL WINAPI SetupCopyOEMInfW(PCWSTR sourceInf, PCWSTR, DWORD, DWORD copyStyle, PWSTR destinationName,
                             DWORD destinationNameSize, PDWORD requiredSize, PWSTR *destinationNameComponent)
{
    if (winshim::installerRefused("SetupCopyOEMInfW"))
        return FALSE;
    std::string file;
    if (!sourceInf || !winshim::infFile(sourceInf, file)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string name;
    bool wasStaged = false;
    const bool written = winshim::updateMachine([&](winshim::Json &machine) {
        name = winshim::stagedPackage(machine, file);
        wasStaged = !name.empty();
        // With SP_COPY_REPLACEONLY and nothing staged, name stays empty, which becomes
        // ERROR_FILE_NOT_FOUND below.
        if (!wasStaged && !(copyStyle & SP_COPY_REPLACEONLY))
            name = winshim::stagePackage(machine, file);
    });
    if (!written) {
        SetLastError(genericFailure);
        return FALSE;
    }
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The package is already in the store here, so a call repeated with a larger buffer finds it
    // staged.
    if (!giveStoredName(name, destinationName, destinationNameSize, requiredSize, destinationNameComponent))
        return FALSE;
    // Tested after the path is handed out, so the caller has the stored name even when the call
    // fails with ERROR_FILE_EXISTS.
    if (wasStaged && !(copyStyle & SP_COPY_REPLACEONLY)) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetupUninstallOEMInfW(PCWSTR infFileName, DWORD flags, PVOID)
{
    if (winshim::installerRefused("SetupUninstallOEMInfW"))
        return FALSE;
    // Compared whole with the stored names, so it has to be the bare "oem0.inf", without the
    // folder that SetupCopyOEMInfW puts before it.
    const std::string name = winshim::narrow(infFileName);
    DWORD error = ERROR_SUCCESS;
    const bool written = winshim::updateMachine([&](winshim::Json &machine) {
        // Checked before anything is changed. With SUOI_FORCEDELETE the package goes, and
        // unstagePackage also clears it from its devices.
        if (winshim::packageInUse(machine, name) && !(flags & SUOI_FORCEDELETE)) {
            error = ERROR_INF_IN_USE_BY_DEVICES;
            return;
        }
        if (!winshim::unstagePackage(machine, name))
            error = ERROR_FILE_NOT_FOUND;
    });
    if (!written || error != ERROR_SUCCESS) {
        SetLastError(written ? error : genericFailure);
        return FALSE;
    }
    return TRUE;
}
