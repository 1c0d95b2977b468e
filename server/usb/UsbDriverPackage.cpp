/*
 * Puts the accessory's driver package into the Windows driver store and takes it out again.
 * Installing settles on an INF path, given or found near the executable, checks that it is a file,
 * stages it and then tries to bind it to connected hardware. Staging decides the result; binding
 * only changes which line is logged. Removal settles on the path in the same way and leaves the
 * work to removeDriverPackage.
 */
#include "server/usb/UsbDriverPackage.h"

#include "server/platform/windows/DriverPackage.h"
#include "server/usb/UsbLog.h"

#include <string>
#include <vector>

namespace Vymora {

namespace {

constexpr DWORD firstPathChars = 260;

// The accessory in each of its modes; an accessory with more than one interface is bound on its
// first, the accessory interface.
const std::vector<WString> &accessoryHardwareIds()
{
    // MI_00 names the first interface of a composite device; the first id has no such part because
    // that mode has a single interface.
    static const std::vector<WString> ids = {
        VY_W("USB\\VID_18D1&PID_2D00"),
        VY_W("USB\\VID_18D1&PID_2D01&MI_00"),
        VY_W("USB\\VID_18D1&PID_2D02&MI_00"),
        VY_W("USB\\VID_18D1&PID_2D03&MI_00"),
    };
    return ids;
}

bool isFile(const WString &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A package that is staged already counts as staged.
bool stagePackage(const WString &inf)
{
    if (SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr))
        return true;
    // Read at once, since a later system call may overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS)
        return true;
    UsbLog::error("cannot stage the USB driver package: " + std::to_string(error));
    return false;
}

// Only an accessory that is connected can take the driver; the others are no failure.
bool bindToConnectedAccessory(const WString &inf)
{
    bool bound = false;
    for (const WString &id : accessoryHardwareIds()) {
        BOOL reboot = FALSE;
        // FORCE lets this package replace a driver Windows would rank higher. The remaining ids
        // are tried even after one has bound.
        if (UpdateDriverForPlugAndPlayDevicesW(nullptr, id.c_str(), inf.c_str(), INSTALLFLAG_FORCE, &reboot)) {
            bound = true;
            continue;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_NO_SUCH_DEVINST)
            UsbLog::warning("cannot bind the USB driver to a device: " + std::to_string(error));
    }
    return bound;
}

} // namespace

WString executableDirectory()
{
    std::vector<WCHAR> path(firstPathChars);
    DWORD length = 0;
    for (;;) {
        length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A length below the buffer size means the whole path fitted, or is 0 on failure, which
        // also ends the loop and gives an empty result below. A cut path returns the full size, so
        // 260 grows to 520 and the call is repeated.
        if (length < path.size())
            break;
        path.resize(path.size() * 2);
    }
    const WString file(path.data(), length);
    const size_t separator = file.find_last_of(VY_W("\\/"));
    if (separator == WString::npos)
        return WString();
    return file.substr(0, separator);
}

WString findUsbDriverInf()
{
    const WString dir = executableDirectory();
    if (dir.empty())
        return WString();
    // The order matters: the first file found wins, so a package in the driver folder beats one
    // beside the executable.
    const WString places[] = {
        dir + VY_W("\\driver\\VymoraAoa.inf"),
        dir + VY_W("\\VymoraAoa.inf"),
        dir + VY_W("\\..\\driver\\VymoraAoa\\VymoraAoa.inf"),
    };
    for (const WString &place : places)
        if (isFile(place))
            return place;
    return WString();
}

bool installUsbDriver(const WString &given)
{
    const WString inf = given.empty() ? findUsbDriverInf() : given;
    if (inf.empty()) {
        UsbLog::error("no USB driver package in this build (driver\\VymoraAoa.inf is missing)");
        return false;
    }
    if (!isFile(inf)) {
        UsbLog::error("no USB driver package at the given path");
        return false;
    }
    if (!stagePackage(inf))
        return false;
    UsbLog::info("USB driver package staged");
    if (bindToConnectedAccessory(inf))
        UsbLog::info("USB driver bound to the connected ZT-4");
    else
        UsbLog::info("USB driver staged; it will bind when the ZT-4 is connected and the Doro app is open");
    return true;
}

bool uninstallUsbDriver(const WString &given)
{
    const WString inf = given.empty() ? findUsbDriverInf() : given;
    if (inf.empty())
        return true;
    DWORD error = 0;
    if (removeDriverPackage(inf, &error))
        return true;
    UsbLog::error("cannot remove the USB driver package: " + std::to_string(error));
    return false;
}

} // namespace Vymora
