/*
 * Answers the user32 and shcore display queries from the simulated machine. Each call reads the
 * monitors or the pointer anew, so a change to the machine shows in the next call and nothing is
 * cached here. Monitors are found by GDI name or by a handle that encodes their place in the list.
 * Several calls first ask takeFault whether they should fail, and then report the error the fault
 * names.
 */
#include "winshim/display/WinDisplay.h"

#include "winshim/display/SimDesktop.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <cstring>

namespace {

using winshim::SimMonitor;

// The adapter that drives every simulated monitor, as EnumDisplayDevicesW names it.
const char adapterName[] = "Simulated Display Adapter";

// Copies byte by byte and cuts the text to leave room for the terminator, so a WCHAR[32] holds at
// most 31 characters. The cast through uint8_t stops a byte above 0x7F from being sign-extended:
// 0xE9 becomes 0x00E9, not 0xFFE9.
template <size_t N>
void copyText(WCHAR (&out)[N], const std::string &text)
{
    size_t i = 0;
    for (; i + 1 < N && i < text.size(); ++i)
        out[i] = WCHAR(uint8_t(text[i]));
    out[i] = 0;
}

// A null text gives an empty string, which EnumDisplaySettingsW relies on. Each code unit outside
// ASCII becomes one question mark.
std::string narrow(LPCWSTR text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

// For calls that report failure through the last error; a fault without "lastError" sets
// ERROR_INVALID_PARAMETER. Callers test their arguments first, so a call refused for those never
// gets here.
bool faulted(const char *api)
{
    winshim::Json fault;
    if (!winshim::takeFault(api, fault))
        return false;
    SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_INVALID_PARAMETER)));
    return true;
}

// One more than the index, so that monitor 0 does not get the null handle.
HMONITOR handleOf(const SimMonitor &m)
{
    return reinterpret_cast<HMONITOR>(uintptr_t(m.index + 1));
}

bool monitorOfHandle(HMONITOR handle, SimMonitor &out)
{
    // A null handle wraps round to the largest value here and is refused below. So is the handle
    // of a monitor that has since been detached.
    const size_t index = reinterpret_cast<uintptr_t>(handle) - 1;
    const std::vector<SimMonitor> monitors = winshim::simMonitors();
    if (!handle || index >= monitors.size() || !monitors[index].attached)
        return false;
    out = monitors[index];
    return true;
}

// An attached monitor with the primary flag wins; failing that, the first attached one at the
// origin is taken. The result points into the caller's vector and is null when neither exists.
const SimMonitor *primaryOf(const std::vector<SimMonitor> &monitors)
{
    for (const SimMonitor &m : monitors)
        if (m.attached && m.primary)
            return &m;
    for (const SimMonitor &m : monitors)
        if (m.attached && m.x == 0 && m.y == 0)
            return &m;
    return nullptr;
}

RECT virtualScreen(const std::vector<SimMonitor> &monitors)
{
    RECT r{0, 0, 0, 0};
    bool first = true;
    for (const SimMonitor &m : monitors) {
        if (!m.attached)
            continue;
        // The first attached monitor sets the rectangle outright, so the origin is not drawn in
        // when no monitor covers it. A 1920 wide monitor at 0 and a 1280 wide one at -1280 give
        // left -1280 and right 1920. With none attached all four edges stay 0.
        if (first) {
            r = {m.x, m.y, m.right(), m.bottom()};
            first = false;
            continue;
        }
        r.left = std::min<LONG>(r.left, m.x);
        r.top = std::min<LONG>(r.top, m.y);
        r.right = std::max<LONG>(r.right, m.right());
        r.bottom = std::max<LONG>(r.bottom, m.bottom());
    }
    return r;
}

// Index i of the monitors that the adapter device (a monitor's GDI name) drives: the one monitor.
BOOL describeMonitor(const SimMonitor &m, DWORD index, DISPLAY_DEVICEW &out, DWORD flags)
{
    // Index 1 already fails, which ends a caller's enumeration after the single monitor.
    if (index != 0)
        return FALSE;
    copyText(out.DeviceName, m.name + "\\Monitor0");
    copyText(out.DeviceString, m.description);
    // The active flag has the same value as DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, so what bit 0
    // means depends on whether a monitor or an adapter is described.
    out.StateFlags = m.attached ? DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED : 0;
    copyText(out.DeviceID, (flags & EDD_GET_DEVICE_INTERFACE_NAME) ? m.devicePath : "MONITOR\\SIM");
    copyText(out.DeviceKey, "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\Monitor");
    return TRUE;
}

// Each monitor appears as an adapter device of its own. A detached one is still listed, with no
// state flags.
BOOL describeAdapter(const SimMonitor &m, DISPLAY_DEVICEW &out)
{
    copyText(out.DeviceName, m.name);
    copyText(out.DeviceString, adapterName);
    out.StateFlags = m.attached ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0;
    if (m.attached && m.primary)
        out.StateFlags |= DISPLAY_DEVICE_PRIMARY_DEVICE;
    copyText(out.DeviceID, "PCI\\VEN_1AF4&DEV_1050");
    copyText(out.DeviceKey, "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video");
    return TRUE;
}

} // namespace

BOOL WINAPI EnumDisplayDevicesW(LPCWSTR device, DWORD deviceIndex, PDISPLAY_DEVICEW displayDevice, DWORD flags)
{
    // The size in cb is checked before anything is written, because the memset below clears a
    // whole DISPLAY_DEVICEW.
    if (!displayDevice || displayDevice->cb < sizeof(DISPLAY_DEVICEW) || faulted("EnumDisplayDevicesW"))
        return FALSE;
    const DWORD cb = displayDevice->cb;
    std::memset(displayDevice, 0, sizeof(DISPLAY_DEVICEW));
    displayDevice->cb = cb;
    const std::vector<SimMonitor> monitors = winshim::simMonitors();
    // Without a device name the index runs over the adapters. The DeviceName returned can be
    // passed back as device, and the index then counts the monitors on that adapter.
    if (!device)
        return deviceIndex < monitors.size() ? describeAdapter(monitors[deviceIndex], *displayDevice) : FALSE;
    const std::string name = narrow(device);
    for (const SimMonitor &m : monitors)
        if (m.name == name)
            return describeMonitor(m, deviceIndex, *displayDevice, flags);
    return FALSE;
}

BOOL WINAPI EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNum, DEVMODEW *devMode)
{
    // Only the current mode can be asked for; any mode number from a list is refused, as if the
    // list were empty.
    if (!devMode || modeNum != ENUM_CURRENT_SETTINGS || faulted("EnumDisplaySettingsW"))
        return FALSE;
    const std::vector<SimMonitor> monitors = winshim::simMonitors();
    // A null name stands for the primary monitor.
    const SimMonitor *found = deviceName ? nullptr : primaryOf(monitors);
    const std::string name = narrow(deviceName);
    for (const SimMonitor &m : monitors)
        if (deviceName && m.name == name)
            found = &m;
    if (!found || !found->attached)
        return FALSE;
    // The caller's size fields are saved across the memset, since they belong to its buffer and
    // not to the answer.
    const WORD size = devMode->dmSize;
    const WORD extra = devMode->dmDriverExtra;
    std::memset(devMode, 0, sizeof(DEVMODEW));
    devMode->dmSize = size;
    devMode->dmDriverExtra = extra;
    copyText(devMode->dmDeviceName, adapterName);
    devMode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY |
                        DM_DISPLAYORIENTATION;
    devMode->dmPosition = {found->x, found->y};
    // Rotation counts from 1 and the DMDO values from 0, so 3 becomes DMDO_180. A value outside 1
    // to 4 is reported as unrotated.
    devMode->dmDisplayOrientation = DWORD(found->rotation >= 1 && found->rotation <= 4 ? found->rotation - 1 : 0);
    devMode->dmBitsPerPel = 32;
    // The size is already that of the upright desktop rectangle, so a rotated monitor needs no
    // swap of width and height.
    devMode->dmPelsWidth = DWORD(found->width);
    devMode->dmPelsHeight = DWORD(found->height);
    devMode->dmDisplayFrequency = DWORD(found->refresh);
    return TRUE;
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD flags)
{
    const std::vector<SimMonitor> monitors = winshim::simMonitors();
    // Right and bottom edges are exclusive: with monitors at 0 and 1920, x 1920 belongs to the
    // second. Among clones the first in the list is returned.
    for (const SimMonitor &m : monitors)
        if (m.attached && m.contains(pt.x, pt.y))
            return handleOf(m);
    const SimMonitor *primary = primaryOf(monitors);
    return flags == MONITOR_DEFAULTTOPRIMARY && primary ? handleOf(*primary) : nullptr;
}

HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE dpiType, UINT *dpiX, UINT *dpiY)
{
    if (!dpiX || !dpiY || dpiType != MDT_EFFECTIVE_DPI)
        return E_INVALIDARG;
    winshim::Json fault;
    // Does not use faulted, because this call reports through its HRESULT and leaves the last
    // error alone. A fault without "result" gives E_FAIL.
    if (winshim::takeFault("GetDpiForMonitor", fault))
        return HRESULT(winshim::intOf(winshim::member(fault, "result"), E_FAIL));
    SimMonitor m;
    // The handle is looked up again on each call, so one obtained before its monitor was detached
    // fails here and the outputs stay untouched.
    if (!monitorOfHandle(monitor, m))
        return E_INVALIDARG;
    *dpiX = UINT(m.dpi);
    *dpiY = UINT(m.dpi);
    return S_OK;
}

// Physical pixels: the product declares itself aware of each monitor's DPI before it asks.
int WINAPI GetSystemMetrics(int index)
{
    const std::vector<SimMonitor> monitors = winshim::simMonitors();
    const SimMonitor *primary = primaryOf(monitors);
    const RECT all = virtualScreen(monitors);
    switch (index) {
    case SM_CXSCREEN:
        return primary ? primary->width : 0;
    case SM_CYSCREEN:
        return primary ? primary->height : 0;
    case SM_XVIRTUALSCREEN:
        // Negative when a monitor lies left of the primary one, so a caller must not take 0 as the
        // desktop's left edge.
        return all.left;
    case SM_YVIRTUALSCREEN:
        return all.top;
    case SM_CXVIRTUALSCREEN:
        return all.right - all.left;
    case SM_CYVIRTUALSCREEN:
        return all.bottom - all.top;
    case SM_CMONITORS:
        // Detached monitors stay in the list and must not be counted.
        return int(std::count_if(monitors.begin(), monitors.end(), [](const SimMonitor &m) { return m.attached; }));
    case SM_REMOTESESSION:
        return winshim::boolOf(winshim::machineSetting("remoteSession")) ? 1 : 0;
    default:
        return 0;
    }
}

BOOL WINAPI GetCursorPos(POINT *point)
{
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (faulted("GetCursorPos"))
        return FALSE;
    const winshim::SimPointer pointer = winshim::simPointer();
    *point = {pointer.x, pointer.y};
    return TRUE;
}
