#include "server/platform/windows/OutputRect.h"

#include "server/base/CaptureTarget.h"

#include <string>

namespace Vymora {

namespace {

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
