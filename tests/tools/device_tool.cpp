// A separate process that installs on the simulated machine the way the server's driver commands
// do, for the black-box tests of device installation:
//   create          a root display device with the hardware id Root\VymoraIdd
//   bind INF        the package bound to that hardware id
//   restart         the device restarted (a property change)
//   remove          the device removed
// Each prints nothing and ends with 0, or prints the Windows error and ends with 1.
#include "winapi.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const GUID displayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const char16_t hardwareIds[] = u"Root\\VymoraIdd\0";

WString widen(const char *text)
{
    WString out;
    for (; *text; ++text)
        out += char16_t(static_cast<unsigned char>(*text));
    return out;
}

bool create()
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(&displayClass, nullptr);
    WCHAR className[MAX_CLASS_NAME_LEN];
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    const bool made = set != INVALID_HANDLE_VALUE
        && SetupDiClassNameFromGuidW(&displayClass, className, MAX_CLASS_NAME_LEN, nullptr)
        && SetupDiCreateDeviceInfoW(set, className, &displayClass, nullptr, nullptr, DICD_GENERATE_ID, &data)
        && SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID,
                                             reinterpret_cast<const BYTE *>(hardwareIds), sizeof hardwareIds)
        && SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data);
    SetupDiDestroyDeviceInfoList(set);
    return made;
}

// The device with the hardware id, opened in a present-device list; function called on it.
bool callOnDevice(DI_FUNCTION function)
{
    HDEVINFO set = SetupDiGetClassDevsW(&displayClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    bool found = false;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        WCHAR ids[512] = {};
        found = SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, nullptr,
                                                  reinterpret_cast<BYTE *>(ids), sizeof ids, nullptr)
            && WString(ids) == WString(u"Root\\VymoraIdd");
    }
    SP_PROPCHANGE_PARAMS params{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE,
                                DICS_FLAG_CONFIGSPECIFIC, 0};
    const bool prepared = function != DIF_PROPERTYCHANGE
        || SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader, sizeof params);
    const bool done = found && prepared && SetupDiCallClassInstaller(function, set, &data);
    if (!found)
        SetLastError(ERROR_NO_SUCH_DEVINST);
    SetupDiDestroyDeviceInfoList(set);
    return done;
}

bool bind(const char *inf)
{
    return UpdateDriverForPlugAndPlayDevicesW(nullptr, u"Root\\VymoraIdd", widen(inf).c_str(), INSTALLFLAG_FORCE,
                                              nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    bool done = false;
    if (command == "create")
        done = create();
    else if (command == "bind" && argc > 2)
        done = bind(argv[2]);
    else if (command == "restart")
        done = callOnDevice(DIF_PROPERTYCHANGE);
    else if (command == "remove")
        done = callOnDevice(DIF_REMOVE);
    else {
        std::fprintf(stderr, "usage: vy_device_tool create | bind INF | restart | remove\n");
        return 2;
    }
    if (!done)
        std::printf("%lu\n", static_cast<unsigned long>(GetLastError()));
    return done ? 0 : 1;
}
