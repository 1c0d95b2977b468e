#include "server/platform/windows/DesktopDescription.h"

#include "common/windows/SystemModule.h"
#include "server/platform/windows/DisplayLogLine.h"
#include "server/platform/windows/WideText.h"

namespace Vymora {

namespace {

constexpr size_t nameColumnWidth = 16;

using GetDpiForMonitorFunction = HRESULT(WINAPI *)(HMONITOR, MONITOR_DPI_TYPE, UINT *, UINT *);

// Older Windows lacks shcore's per-monitor DPI; the displays are then described without it.
int32_t effectiveDpiAt(int32_t x, int32_t y)
{
    static const auto getDpi =
        reinterpret_cast<GetDpiForMonitorFunction>(systemFunction(VY_W("shcore.dll"), "GetDpiForMonitor"));
    if (!getDpi)
        return 0;
    const HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONULL);
    UINT dpiX = 0, dpiY = 0;
    if (!monitor || FAILED(getDpi(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return 0;
    return int32_t(dpiX);
}

WString monitorDescription(const WCHAR *deviceName)
{
    DISPLAY_DEVICEW monitor{};
    monitor.cb = sizeof monitor;
    if (!EnumDisplayDevicesW(deviceName, 0, &monitor, 0))
        return WString();
    return monitor.DeviceString;
}

void readPlacement(DisplayRecord &record)
{
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (EnumDisplaySettingsW(record.name.c_str(), ENUM_CURRENT_SETTINGS, &mode)) {
        record.x = mode.dmPosition.x;
        record.y = mode.dmPosition.y;
        record.width = int32_t(mode.dmPelsWidth);
        record.height = int32_t(mode.dmPelsHeight);
    }
    record.dpi = effectiveDpiAt(record.x + record.width / 2, record.y + record.height / 2);
}

std::string headerLine(const std::vector<DisplayRecord> &displays, const std::string &label)
{
    std::vector<const DisplayRecord *> attached;
    for (const DisplayRecord &d : displays)
        if (d.attached)
            attached.push_back(&d);
    std::string line = "desktop " + label + ": " + std::to_string(attached.size());
    line += attached.size() == 1 ? " display" : " displays";
    if (attached.size() <= 1)
        return line;
    bool shared = true;
    for (const DisplayRecord *d : attached)
        shared = shared && d->x == attached[0]->x && d->y == attached[0]->y;
    return line + (shared ? ", sharing an origin (mirrored)" : ", extended");
}

std::string deviceLine(const DisplayRecord &d)
{
    std::string line = "  " + toUtf8(d.name);
    if (line.size() < nameColumnWidth)
        line.append(nameColumnWidth - line.size(), ' ');
    if (!d.attached) {
        line += "detached";
    } else {
        line += std::to_string(d.width) + "x" + std::to_string(d.height) + " at " + std::to_string(d.x) + "," +
                std::to_string(d.y);
        if (d.dpi > 0)
            line += " dpi=" + std::to_string(d.dpi) + " (" + std::to_string(d.dpi * 100 / 96) + "%)";
        if (d.primary)
            line += " primary";
    }
    if (!d.monitor.empty())
        line += "  [" + toUtf8(d.monitor) + "]";
    return line;
}

} // namespace

std::vector<DisplayRecord> enumerateDisplays()
{
    std::vector<DisplayRecord> displays;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
        DisplayRecord record;
        record.name = device.DeviceName;
        record.attached = (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) != 0;
        record.primary = (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
        record.monitor = monitorDescription(device.DeviceName);
        if (record.attached)
            readPlacement(record);
        displays.push_back(record);
    }
    return displays;
}

std::vector<std::string> desktopLines(const std::vector<DisplayRecord> &displays, const std::string &label)
{
    std::vector<std::string> lines{headerLine(displays, label)};
    for (const DisplayRecord &d : displays)
        lines.push_back(deviceLine(d));
    return lines;
}

void describeDesktop(const char *tag, const std::string &label)
{
    for (const std::string &line : desktopLines(enumerateDisplays(), label))
        DisplayLogLine(tag, 0) << line;
}

void logSection(const std::string &name)
{
    DisplayLogLine("---", 0) << "---- " << name << " ----";
}

} // namespace Vymora
