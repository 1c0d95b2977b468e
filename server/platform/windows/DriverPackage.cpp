/*
 * Removes a driver package through DiUninstallDriverW where Windows has it, and through the
 * SetupAPI driver store calls otherwise. Both ways report through the same error value, and
 * removeDriverPackage then turns the errors that mean the package is absent into success, so a
 * repeated removal succeeds too.
 */
#include "server/platform/windows/DriverPackage.h"

#include "common/windows/SystemModule.h"

namespace Vymora {

namespace {

using DiUninstallDriverFn = BOOL(WINAPI *)(HWND, LPCWSTR, DWORD, PBOOL);

// Older Windows lacks the call; the package then leaves the store by its stored name.
DiUninstallDriverFn lookUpUninstallDriver()
{
    return reinterpret_cast<DiUninstallDriverFn>(systemFunction(VY_W("newdev.dll"), "DiUninstallDriverW"));
}

DiUninstallDriverFn uninstallDriverCall()
{
    // Looked up once per process; a null result is kept as well, so the choice between the two
    // ways stays the same.
    static const DiUninstallDriverFn call = lookUpUninstallDriver();
    return call;
}

bool meansNotStaged(DWORD error)
{
    return error == ERROR_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_SUCH_DEVINST;
}

// The driver-store way: learn the package's stored name, then uninstall it by that name.
bool uninstallFromStore(const WString &inf, DWORD *error)
{
    WCHAR storedPath[MAX_PATH] = {};
    PWSTR storedName = nullptr;
    // SP_COPY_REPLACEONLY copies only over an inf that is already stored, so the call adds no new
    // package. A failure other than ERROR_FILE_EXISTS is taken as nothing to remove.
    if (!SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, SP_COPY_REPLACEONLY, storedPath, MAX_PATH, nullptr,
                          &storedName) &&
        GetLastError() != ERROR_FILE_EXISTS)
        return true;
    if (!storedName || !*storedName)
        return true;
    if (SetupUninstallOEMInfW(storedName, 0, nullptr))
        return true;
    *error = GetLastError();
    return false;
}

} // namespace

bool removeDriverPackage(const WString &inf, DWORD *error)
{
    *error = 0;
    if (inf.empty())
        return true;
    bool removed = false;
    if (const DiUninstallDriverFn uninstall = uninstallDriverCall()) {
        BOOL reboot = FALSE;
        removed = uninstall(nullptr, inf.c_str(), 0, &reboot);
        if (!removed)
            *error = GetLastError();
    } else {
        removed = uninstallFromStore(inf, error);
    }
    if (removed || !meansNotStaged(*error))
        return removed;
    *error = 0;
    return true;
}

} // namespace Vymora
