#include "server/platform/windows/CaptureSourceChooser.h"

#include "common/windows/ModuleOwner.h"
#include "common/windows/WindowsBuild.h"
#include "server/core/CaptureBackend.h"
#include "server/core/CaptureTarget.h"
#include "server/core/Log.h"
#include "server/core/ServerConfig.h"
#include "server/platform/windows/DdaSource.h"
#include "server/platform/windows/GdiSource.h"
#include "server/platform/windows/IddCaptureSource.h"
#include "server/platform/windows/WgcSource.h"

#include <string>

namespace Vymora {

namespace {

// Desktop Duplication came with Windows 8 (build 9200).
constexpr uint32_t FirstDuplicationBuild = 9200;

CaptureSourceMaker &installedMaker()
{
    static CaptureSourceMaker maker;
    return maker;
}

bool moduleLoads(LPCWSTR name)
{
    return bool(ModuleOwner(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)));
}

std::unique_ptr<ICaptureSource> chooseIdd()
{
    logOut("capturing from the virtual display driver, as asked");
    return openSource(std::make_unique<IddCaptureSource>());
}

std::unique_ptr<ICaptureSource> chooseAutomatically()
{
    const uint32_t build = windowsBuildNumber();
    if (build >= 1 && build < FirstDuplicationBuild) {
        logOut("Windows build %u has no Desktop Duplication; capturing through GDI", unsigned(build));
        return openSource(std::make_unique<GdiSource>());
    }
    if (!moduleLoads(VY_W("dxgi.dll")) || !moduleLoads(VY_W("d3d11.dll"))) {
        logErr("this system has no DXGI; capturing through GDI");
        return openSource(std::make_unique<GdiSource>());
    }
    if (std::unique_ptr<ICaptureSource> dda = openSource(std::make_unique<DdaSource>()))
        return dda;
    if (wgcAvailable()) {
        logErr("Desktop Duplication would not start; capturing through Windows.Graphics.Capture");
        if (std::unique_ptr<ICaptureSource> wgc = openSource(std::make_unique<WgcSource>()))
            return wgc;
    }
    logErr("nothing better would start; capturing through GDI");
    return openSource(std::make_unique<GdiSource>());
}

std::unique_ptr<ICaptureSource> chooseBuiltIn()
{
    const auto backend = CaptureBackend(serverConfig().captureBackend);
    switch (backend) {
    case CaptureBackend::Dda:
        logOut("capturing through Desktop Duplication, as asked");
        return openSource(std::make_unique<DdaSource>());
    case CaptureBackend::Wgc:
        logOut("capturing through Windows.Graphics.Capture, as asked");
        return openSource(std::make_unique<WgcSource>());
    case CaptureBackend::Gdi:
        logOut("capturing through GDI, as asked");
        return openSource(std::make_unique<GdiSource>());
    case CaptureBackend::Idd: return chooseIdd();
    case CaptureBackend::Sck:
    case CaptureBackend::Cgds:
        logErr("--capture %s is a macOS backend; this build has no such path", captureBackendName(backend));
        return nullptr;
    default: return chooseAutomatically();
    }
}

std::u16string nameOf(const DISPLAY_DEVICEW &device)
{
    const size_t capacity = sizeof device.DeviceName / sizeof device.DeviceName[0];
    size_t length = 0;
    while (length < capacity && device.DeviceName[length])
        ++length;
    return std::u16string(device.DeviceName, length);
}

bool displayDevice(DWORD index, DISPLAY_DEVICEW &device)
{
    device = DISPLAY_DEVICEW{};
    device.cb = sizeof device;
    return EnumDisplayDevicesW(nullptr, index, &device, 0) != FALSE;
}

// 3 the named display, 2 the primary one, 1 any other.
int scoreDevice(const DISPLAY_DEVICEW &device, bool wanted, const std::u16string &name)
{
    if (wanted && nameOf(device) == name)
        return 3;
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
        return 2;
    return 1;
}

bool currentMode(const DISPLAY_DEVICEW &device, DEVMODEW &mode)
{
    mode = DEVMODEW{};
    mode.dmSize = sizeof mode;
    return EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode) && mode.dmPelsWidth != 0
        && mode.dmPelsHeight != 0;
}

} // namespace

std::unique_ptr<ICaptureSource> chooseCaptureSource()
{
    const CaptureSourceMaker &maker = installedMaker();
    if (maker)
        return maker();
    return chooseBuiltIn();
}

void setCaptureSourceMaker(CaptureSourceMaker maker)
{
    installedMaker() = std::move(maker);
}

std::unique_ptr<ICaptureSource> openSource(std::unique_ptr<ICaptureSource> source)
{
    if (!source || !source->open())
        return nullptr;
    return source;
}

bool findOutputRect(RECT &rect, HMONITOR *monitor)
{
    const CaptureTarget target = currentCaptureTarget();
    const bool wanted = !target.primary && !target.deviceName.empty();
    int best = 0;
    RECT found{0, 0, 0, 0};
    DISPLAY_DEVICEW device;
    for (DWORD i = 0; displayDevice(i, device); ++i) {
        DEVMODEW mode;
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) || !currentMode(device, mode))
            continue;
        const int score = scoreDevice(device, wanted, target.deviceName);
        if (score <= best)
            continue;
        best = score;
        found = {mode.dmPosition.x, mode.dmPosition.y, LONG(mode.dmPosition.x + LONG(mode.dmPelsWidth)),
                 LONG(mode.dmPosition.y + LONG(mode.dmPelsHeight))};
        if (score == 3 || (score == 2 && !wanted))
            break;
    }
    if (best == 0)
        return false;
    rect = found;
    if (!monitor)
        return true;
    *monitor = MonitorFromPoint({found.left, found.top}, MONITOR_DEFAULTTONULL);
    return *monitor != nullptr;
}

} // namespace Vymora
