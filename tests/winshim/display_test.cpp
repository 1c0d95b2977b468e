// The Win32 views of the simulated desktop: display devices and modes, the monitor under a point, its
// DPI, the screen metrics and the pointer, on the built-in machine and on a machine of three monitors.
#include "winshim/support/ScopedMachine.h"
#include "winshim/support/WideText.h"

#include "winapi.h"
#include "winshim/display/SimDesktop.h"
#include "winshim/machine/Machine.h"

#include <gtest/gtest.h>

using winshim::Json;

namespace {

// One display device with its texts narrowed for comparison. adapters() fills it by position, so
// the order of the fields must match the list there.
struct Device {
    std::string name;
    std::string text;
    DWORD flags;
    std::string id;
};

// Asks for index 0, 1, 2 and so on until the call returns false. With a null device name it lists
// the adapters, including those that are off the desktop, and cb must be set before the first
// call.
std::vector<Device> adapters()
{
    std::vector<Device> list;
    DISPLAY_DEVICEW d{};
    d.cb = sizeof d;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &d, 0); ++i)
        list.push_back({narrow(d.DeviceName), narrow(d.DeviceString), d.StateFlags, narrow(d.DeviceID)});
    return list;
}

// Left of the second monitor, which is primary; the third is detached.
std::string threeMonitors()
{
    // The arguments are name, x, y, width and height. This monitor covers x -1280 to -1 and y -200
    // to 823, so it touches the primary's left edge but is offset upwards.
    Json left = ScopedMachine::monitor("\\\\.\\DISPLAY1", -1280, -200, 1280, 1024);
    Json primary = ScopedMachine::monitor("\\\\.\\DISPLAY2", 0, 0, 2560, 1440);
    primary["primary"] = true;
    primary["dpi"] = 120;
    primary["description"] = "Wide Monitor";
    primary["devicePath"] = "\\\\?\\DISPLAY#WID2560#5&0&UID2#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    // If it were attached it would continue the desktop from x 2560 to 4480, so a view that
    // wrongly counts it shows a different right edge.
    Json detached = ScopedMachine::monitor("\\\\.\\DISPLAY3", 2560, 0, 1920, 1080);
    detached["attached"] = false;
    return winshim::dumpJson(Json{{"monitors", {left, primary, detached}}});
}

RECT virtualScreen()
{
    const LONG x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const LONG y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    // Right and bottom are exclusive, as usual for a RECT. For the three monitors the width is
    // 3840, and -1280 + 3840 = 2560.
    return {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

UINT dpiAt(LONG x, LONG y)
{
    UINT dx = 0;
    UINT dy = 0;
    // MONITOR_DEFAULTTONULL gives a null handle for a point on no monitor, so a wrong coordinate
    // fails here instead of quietly yielding a neighbour's DPI.
    EXPECT_EQ(GetDpiForMonitor(MonitorFromPoint({x, y}, MONITOR_DEFAULTTONULL), MDT_EFFECTIVE_DPI, &dx, &dy), S_OK);
    EXPECT_EQ(dx, dy);
    return dx;
}

} // namespace

TEST(Display, TheBuiltInMachineHasOnePanelAt150Percent)
{
    ScopedMachine machine;
    const std::vector<Device> list = adapters();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(list[0].flags, DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE);
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmSize, 220);
    EXPECT_EQ(mode.dmPosition.x, 0);
    EXPECT_EQ(mode.dmPosition.y, 0);
    EXPECT_EQ(mode.dmPelsWidth, 1920u);
    EXPECT_EQ(mode.dmPelsHeight, 1200u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1200);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    // 150 % of the standard 96 dpi is 144.
    EXPECT_EQ(dpiAt(0, 0), 144u);
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    // The pointer starts in the middle of the panel: 1920 / 2 and 1200 / 2.
    EXPECT_EQ(p.x, 960);
    EXPECT_EQ(p.y, 600);
    EXPECT_TRUE(winshim::machineSetting("elevated").get<bool>());
}

TEST(Display, AdaptersListEveryMonitorWithTheirFlagsAndMonitorsTheirDescription)
{
    ScopedMachine machine(threeMonitors());
    const std::vector<Device> list = adapters();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].flags, DISPLAY_DEVICE_ATTACHED_TO_DESKTOP);
    EXPECT_EQ(list[1].flags, DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE);
    EXPECT_EQ(list[2].name, "\\\\.\\DISPLAY3");
    // A detached monitor stays in the list but has no flags at all.
    EXPECT_EQ(list[2].flags, 0u);
    DISPLAY_DEVICEW monitor{};
    monitor.cb = sizeof monitor;
    // With an adapter's name, index 0 means the monitor on it. The flag asks for the device
    // interface path in DeviceID, which is compared below.
    ASSERT_TRUE(EnumDisplayDevicesW(u"\\\\.\\DISPLAY2", 0, &monitor, EDD_GET_DEVICE_INTERFACE_NAME));
    EXPECT_EQ(narrow(monitor.DeviceString), "Wide Monitor");
    EXPECT_EQ(narrow(monitor.DeviceID), "\\\\?\\DISPLAY#WID2560#5&0&UID2#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}");
    EXPECT_TRUE(monitor.StateFlags & DISPLAY_DEVICE_ACTIVE);
    // Each simulated adapter has one monitor, so index 1 ends the list.
    EXPECT_FALSE(EnumDisplayDevicesW(u"\\\\.\\DISPLAY2", 1, &monitor, 0));
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPosition.x, -1280);
    EXPECT_EQ(mode.dmPosition.y, -200);
    EXPECT_EQ(mode.dmPelsWidth, 1280u);
    // The detached monitor exists but has no current mode, and DISPLAY9 does not exist; both calls
    // return false.
    EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY3", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &mode));
}

TEST(Display, TheVirtualScreenAndMonitorFromPointLeaveTheDetachedMonitorOut)
{
    ScopedMachine machine(threeMonitors());
    const RECT all = virtualScreen();
    EXPECT_EQ(all.left, -1280);
    EXPECT_EQ(all.top, -200);
    EXPECT_EQ(all.right, 2560);
    EXPECT_EQ(all.bottom, 1440);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2560);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    struct Case {
        // The points lie on either side of the edges. The left monitor's last row is -200 + 1024 -
        // 1 = 823, so y 824 misses it. (0, -1) is on neither monitor: the primary begins at y 0
        // and the left one ends at x -1.
        LONG x, y;
        int monitor; // index in "monitors", -1 for none
    } cases[] = {
        {0, 0, 1},       {-1, 0, 0},      {-1280, -200, 0}, {-1281, 0, -1},   {-1, 824, -1},
        {-1, 823, 0},    {2559, 1439, 1}, {2560, 0, -1},    {3000, 500, -1},  {0, -1, -1},
        {100, 1440, -1},
    };
    for (const Case &c : cases) {
        const HMONITOR found = MonitorFromPoint({c.x, c.y}, MONITOR_DEFAULTTONULL);
        if (c.monitor < 0) {
            EXPECT_EQ(found, nullptr) << c.x << "," << c.y;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.x << "," << c.y;
        // The handle is compared with the one found at the expected monitor's top left corner, so
        // the test does not depend on the handle's value.
        EXPECT_EQ(found, MonitorFromPoint({c.monitor == 0 ? -1280 : 0, c.monitor == 0 ? -200 : 0},
                                          MONITOR_DEFAULTTONULL));
    }
    // The detached monitor would cover this point, but the search ignores it and falls back to the
    // primary, which stands at the origin. The plain 0 is MONITOR_DEFAULTTONULL.
    EXPECT_EQ(MonitorFromPoint({3000, 500}, MONITOR_DEFAULTTOPRIMARY), MonitorFromPoint({0, 0}, 0));
    EXPECT_EQ(dpiAt(10, 10), 120u);
    EXPECT_EQ(dpiAt(-10, 10), 96u);
    UINT dx = 0, dy = 0;
    EXPECT_EQ(GetDpiForMonitor(nullptr, MDT_EFFECTIVE_DPI, &dx, &dy), E_INVALIDARG);
}

TEST(Display, GetDpiForMonitorIsFoundInShcoreAndCanFail)
{
    // -2147467259 is 0x80004005, E_FAIL, as a signed 32-bit number. The fault holds for one call,
    // so the second call below succeeds.
    ScopedMachine machine(R"({"faults": {"GetDpiForMonitor": {"result": -2147467259, "times": 1}}})");
    HMODULE shcore = LoadLibraryExW(u"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(shcore, nullptr);
    using GetDpi = HRESULT(WINAPI *)(HMONITOR, MONITOR_DPI_TYPE, UINT *, UINT *);
    // The function is called through the address found in the library, the way a program does that
    // does not link to it, and it still obeys the fault.
    auto getDpi = reinterpret_cast<GetDpi>(GetProcAddress(shcore, "GetDpiForMonitor"));
    ASSERT_NE(getDpi, nullptr);
    const HMONITOR panel = MonitorFromPoint({5, 5}, MONITOR_DEFAULTTONULL);
    UINT dx = 0, dy = 0;
    EXPECT_EQ(getDpi(panel, MDT_EFFECTIVE_DPI, &dx, &dy), E_FAIL);
    EXPECT_EQ(getDpi(panel, MDT_EFFECTIVE_DPI, &dx, &dy), S_OK);
    EXPECT_EQ(dx, 144u);
    FreeLibrary(shcore);
}

TEST(Display, ThePointerAndAMovedMonitorAreReadAtTheNextCall)
{
    ScopedMachine machine(threeMonitors());
    // Negative coordinates are valid here, since the left monitor covers x -1280 to -1.
    machine.edit([](Json &m) { m["pointer"] = {{"x", -5}, {"y", 7}}; });
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, -5);
    EXPECT_EQ(p.y, 7);
    machine.edit([](Json &m) { m["monitors"][2]["attached"] = true; });
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 3);
    // The third monitor now counts: it starts at 2560 and is 1920 wide.
    EXPECT_EQ(virtualScreen().right, 4480);
}

TEST(Display, AMonitorNoSystemCouldHaveIsLeftOutWithALine)
{
    ScopedMachine machine;
    // Each row spoils one member of an otherwise valid 64x48 monitor. 16385 is one above the
    // largest size allowed.
    const struct {
        const char *member;
        int value;
        const char *line;
    } cases[] = {
        {"width", 0, "winshim: monitor 1 (\\\\.\\BAD) skipped: size 0x48 outside 1..16384\n"},
        {"height", 0, "winshim: monitor 1 (\\\\.\\BAD) skipped: size 64x0 outside 1..16384\n"},
        {"width", 16385, "winshim: monitor 1 (\\\\.\\BAD) skipped: size 16385x48 outside 1..16384\n"},
        {"format", 999, "winshim: monitor 1 (\\\\.\\BAD) skipped: format 999 is none of 87, 28, 29 or 10\n"},
    };
    for (const auto &c : cases) {
        Json bad = ScopedMachine::monitor("\\\\.\\BAD", 0, 0, 64, 48);
        bad[c.member] = c.value;
        // The bad monitor comes first, so a reader that stopped at it would lose the good one as
        // well.
        machine.setMonitors(Json::array({bad, ScopedMachine::monitor("\\\\.\\GOOD", 64, 0, 32, 16)}));
        testing::internal::CaptureStderr();
        const std::vector<winshim::SimMonitor> monitors = winshim::simMonitors();
        // The second read of the same file must stay silent; the captured text would otherwise
        // hold the line twice.
        winshim::simMonitors();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << "one line, the first time only";
        ASSERT_EQ(monitors.size(), 1u) << c.member;
        EXPECT_EQ(monitors[0].name, "\\\\.\\GOOD");
        // Skipping does not renumber the rest. The index counts from 0, whereas the message counts
        // from 1 and calls the bad monitor, at index 0, "monitor 1".
        EXPECT_EQ(monitors[0].index, 1) << "its place in the file";
    }
}

TEST(Display, APictureIsTheFramebufferFileOrTheBuiltInPattern)
{
    ScopedMachine machine;
    const std::vector<winshim::SimMonitor> panel = winshim::simMonitors();
    ASSERT_EQ(panel.size(), 1u);
    // This monitor has no framebuffer file, so the picture is the generated pattern in the
    // monitor's own size and format.
    EXPECT_EQ(winshim::monitorPicture(panel[0]), winshim::builtInPicture(1920, 1200, 87));
    Json small = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, 4, 2);
    small["framebuffer"] = "panel.raw";
    const std::vector<uint8_t> picture = winshim::builtInPicture(4, 2, 87);
    // The picture is handed over along with the monitor that names the file, so that the file has
    // content when it is read.
    machine.setMonitors(Json::array({small}), {picture});
    EXPECT_EQ(winshim::monitorPicture(winshim::simMonitors()[0]), picture);
    std::vector<uint8_t> changed(picture.size(), 0x5a);
    // The call returns the running number of the present, 1 and then 2. The rectangle lists the
    // changed area; the first covers the whole 4x2 picture.
    EXPECT_EQ(machine.present(0, changed, Json::array({{0, 0, 4, 2}})), 1);
    EXPECT_EQ(machine.present(0, changed, Json::array({{1, 1, 2, 2}})), 2);
    const std::vector<winshim::SimMonitor> now = winshim::simMonitors();
    EXPECT_EQ(winshim::monitorPicture(now[0]), changed);
    // Both presents are kept in order, each with its own dirty rectangles. The value checked next
    // is the third number of {1, 1, 2, 2}.
    ASSERT_EQ(now[0].presents.size(), 2u);
    EXPECT_EQ(now[0].presents[1]["dirty"][0][2], 2);
}
