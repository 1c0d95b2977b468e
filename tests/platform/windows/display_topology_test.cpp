// The display topology layer over simulated machines: path lookups, the arrangement of a virtual
// display as it is mirrored, extended and removed, desktop modes, scale steps, counting, and saving
// and restoring an arrangement when Windows refuses it.
#include "tests/winshim/support/ScopedMachine.h"

#include "server/platform/windows/DisplayTopology.h"
#include "server/platform/windows/WideText.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vymora;
using winshim::Json;

namespace {

constexpr uint64_t panelAdapter = 0xD15A;
constexpr uint32_t panelTarget = 0x1100;
constexpr uint32_t externalTarget = 0x1101;
constexpr uint64_t virtualAdapter = 0x7A11;
constexpr uint32_t virtualTarget = 0x2200;
const char virtualPath[] = "\\\\?\\SWD#VYMORAIDD#1&0&UID0#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

Json virtualMonitor(bool attached)
{
    Json m = ScopedMachine::monitor("\\\\.\\DISPLAY9", 0, 0, 1920, 1200);
    m["adapter"] = virtualAdapter;
    m["targetId"] = virtualTarget;
    m["sourceId"] = 0;
    m["technology"] = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INDIRECT_WIRED;
    m["description"] = "Virtual Display";
    m["devicePath"] = virtualPath;
    m["preferredWidth"] = 1584;
    m["preferredHeight"] = 1184;
    m["attached"] = attached;
    return m;
}

std::string machineOf(Json monitors)
{
    return winshim::dumpJson(Json{{"monitors", monitors}});
}

// The PC's panel alone, with the virtual display connected but off the desktop.
std::string panelAndVirtual()
{
    Json monitors = ScopedMachine::panelMonitors();
    monitors.push_back(virtualMonitor(false));
    return machineOf(monitors);
}

DisplayPathId target(uint64_t adapter, uint32_t targetId)
{
    DisplayPathId id;
    id.adapter = adapter;
    id.targetId = targetId;
    return id;
}

const DisplayPathId panel = target(panelAdapter, panelTarget);
const DisplayPathId external = target(panelAdapter, externalTarget);
const DisplayPathId virtualDisplay = target(virtualAdapter, virtualTarget);

DISPLAYCONFIG_PATH_INFO path(uint64_t adapter, uint32_t targetId, bool active)
{
    DISPLAYCONFIG_PATH_INFO p{};
    p.targetInfo.adapterId = luidOf(adapter);
    p.targetInfo.id = targetId;
    p.flags = active ? DISPLAYCONFIG_PATH_ACTIVE : 0;
    return p;
}

POINTL positionOf(const char *device)
{
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    EXPECT_TRUE(EnumDisplaySettingsW(fromUtf8(device).c_str(), ENUM_CURRENT_SETTINGS, &mode)) << device;
    return mode.dmPosition;
}

int64_t callsOf(ScopedMachine &machine, const char *api)
{
    return winshim::intOf(winshim::member(winshim::member(machine.observed(), "calls"), api));
}

} // namespace

TEST(DisplayTopology, EveryLookupPrefersTheActivePathToATarget)
{
    struct Case {
        const char *what;
        DisplayPaths paths;
        int expected;
    } cases[] = {
        {"an inactive path, then the active one", {path(7, 1, false), path(7, 1, true)}, 1},
        {"the active one first", {path(7, 1, true), path(7, 1, false)}, 0},
        {"only inactive paths: the first", {path(7, 2, false), path(7, 1, false), path(7, 1, false)}, 1},
        {"the same target id on another adapter", {path(8, 1, true)}, -1},
        {"an adapter with a high part", {path(7 | uint64_t(1) << 32, 1, true), path(7, 1, false)}, 1},
        {"no paths", {}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pathIndexOf(c.paths, 7, 1), c.expected) << c.what;
}

TEST(DisplayTopology, LookupsFindTheDisplaysOfALaptop)
{
    Json monitors = ScopedMachine::laptopMonitors();
    monitors.push_back(virtualMonitor(false));
    ScopedMachine machine(machineOf(monitors));

    DisplayPathId found;
    ASSERT_TRUE(findPath(virtualAdapter, virtualTarget, found));
    EXPECT_EQ(found.sourceId, 0u);
    EXPECT_TRUE(found.deviceName.empty());
    EXPECT_EQ(arrangementOf(virtualDisplay), ArrangementNotOnDesktop);
    EXPECT_FALSE(findPath(virtualAdapter, 0x9999, found));

    ASSERT_TRUE(findPath(panelAdapter, externalTarget, found));
    EXPECT_EQ(toUtf8(found.deviceName), "\\\\.\\DISPLAY2");
    EXPECT_EQ(arrangementOf(external), ArrangementSeparate);
    EXPECT_EQ(toUtf8(desktopDeviceName(external)), "\\\\.\\DISPLAY2");
    EXPECT_TRUE(desktopDeviceName(virtualDisplay).empty());

    ASSERT_TRUE(primaryDisplay(found));
    EXPECT_EQ(found.targetId, panelTarget);
    EXPECT_EQ(toUtf8(found.deviceName), "\\\\.\\DISPLAY1");
    ASSERT_TRUE(findBuiltInPanel(found));
    EXPECT_EQ(found.targetId, panelTarget);
    EXPECT_EQ(toUtf8(found.deviceName), "\\\\.\\DISPLAY1");

    EXPECT_EQ(toUtf8(monitorDevicePath(virtualDisplay)), virtualPath);
    EXPECT_FALSE(findByMonitorPath(fromUtf8(virtualPath), found)); // not on the desktop
    EXPECT_FALSE(findByMonitorPath(WString(), found));
    ASSERT_TRUE(findByMonitorPath(monitorDevicePath(external), found));
    EXPECT_EQ(found.targetId, externalTarget);

    int32_t width = 0, height = 0;
    ASSERT_TRUE(preferredMode(virtualDisplay, width, height));
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(1584, 1184));
    EXPECT_FALSE(desktopSize(virtualDisplay, width, height));
    ASSERT_TRUE(desktopSize(external, width, height));
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(2560, 1440));
}

TEST(DisplayTopology, ABuiltInPanelOffTheDesktopIsFoundWithoutAName)
{
    Json monitors = ScopedMachine::laptopMonitors();
    monitors[0]["attached"] = false;
    monitors[1]["x"] = 0;
    monitors[1]["primary"] = true;
    ScopedMachine machine(machineOf(monitors));
    DisplayPathId found;
    ASSERT_TRUE(findBuiltInPanel(found));
    EXPECT_EQ(found.targetId, panelTarget);
    EXPECT_TRUE(found.deviceName.empty());

    ScopedMachine external(machineOf(ScopedMachine::mirroredMonitors()));
    EXPECT_FALSE(findBuiltInPanel(found));
}

TEST(DisplayTopology, AVirtualDisplayIsMirroredExtendedAndRemoved)
{
    ScopedMachine machine(panelAndVirtual());
    struct Step {
        const char *what;
        bool (*change)(const DisplayPathId &);
        DisplayArrangement arrangement;
    } steps[] = {
        {"off the desktop", nullptr, ArrangementNotOnDesktop},
        {"mirrored", mirrorOnto, ArrangementMirrored},
        {"extended", extendOnto, ArrangementSeparate},
        {"removed", removeFromTopology, ArrangementNotOnDesktop},
        {"removed again", removeFromTopology, ArrangementNotOnDesktop},
        {"extended from off the desktop", extendOnto, ArrangementSeparate},
    };
    for (const Step &s : steps) {
        if (s.change) {
            EXPECT_TRUE(s.change(virtualDisplay)) << s.what;
        }
        EXPECT_EQ(arrangementOf(virtualDisplay), s.arrangement) << s.what;
        EXPECT_EQ(arrangementOf(panel), s.arrangement == ArrangementMirrored ? ArrangementMirrored : ArrangementSeparate)
            << s.what;
    }
    const POINTL beside = positionOf("\\\\.\\DISPLAY9");
    EXPECT_EQ(std::make_pair(beside.x, beside.y), std::make_pair(1920, 0));

    // The panel keeps its clone group 0; the extended display got a group of its own, 1.
    DisplayPaths paths;
    DisplayModes modes;
    ASSERT_TRUE(queryConfig(activePathsQuery, paths, modes));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[size_t(pathIndexOf(paths, virtualAdapter, virtualTarget))].sourceInfo.cloneGroupId, 1u);
    EXPECT_EQ(cloneGroups(paths).size(), 2u);

    // A target that is not there: nothing to remove, nothing to show on.
    EXPECT_TRUE(removeFromTopology(target(virtualAdapter, 0x9999)));
    EXPECT_FALSE(extendOnto(target(virtualAdapter, 0x9999)));
    EXPECT_FALSE(mirrorOnto(target(virtualAdapter, 0x9999)));
}

TEST(DisplayTopology, ADesktopModeSizesTheWholeCloneGroup)
{
    ScopedMachine machine(panelAndVirtual());
    ASSERT_TRUE(mirrorOnto(virtualDisplay));
    ASSERT_TRUE(setDesktopMode(virtualDisplay, 1584, 1184, true));
    int32_t width = 0, height = 0;
    for (const DisplayPathId &id : {panel, virtualDisplay}) {
        ASSERT_TRUE(desktopSize(id, width, height));
        EXPECT_EQ(std::make_pair(width, height), std::make_pair(1584, 1184));
    }
    EXPECT_FALSE(setDesktopMode(target(virtualAdapter, 0x9999), 800, 600, true));

    machine.setFault("SetDisplayConfig", Json{{"result", 31}, {"times", 2}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setDesktopMode(virtualDisplay, 1920, 1200, true));
    EXPECT_FALSE(setDesktopMode(virtualDisplay, 1920, 1200, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot set 1920x1200 on the virtual display's desktop: 31\n");
}

TEST(DisplayTopology, AFailingApplyReportsItsCode)
{
    ScopedMachine machine(panelAndVirtual());
    machine.setFault("SetDisplayConfig", Json{{"result", 1610}, {"times", 1}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(extendOnto(virtualDisplay));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SetDisplayConfig failed: 1610\n");
    EXPECT_EQ(arrangementOf(virtualDisplay), ArrangementNotOnDesktop);
    EXPECT_FALSE(applyPaths(DisplayPaths{path(panelAdapter, panelTarget, false)}, CloneGroups(), DisplayPathId(), 0));
}

TEST(DisplayTopology, ScaleStepsAreClampedToWhatWindowsAllows)
{
    ScopedMachine machine(panelAndVirtual());
    EXPECT_EQ(getScale(panel), 150);
    EXPECT_EQ(getScale(virtualDisplay), 0); // off the desktop

    testing::internal::CaptureStderr();
    EXPECT_TRUE(setScale(panel, 100));
    EXPECT_EQ(getScale(panel), 100);
    // 1920x1200 allows 150 % at most.
    EXPECT_TRUE(setScale(panel, 175));
    EXPECT_EQ(getScale(panel), 150);
    EXPECT_FALSE(setScale(panel, 110));
    EXPECT_EQ(getScale(panel), 150);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] topology  Windows will not scale this display to 175%; it allows 100% to 150% on a desktop "
                       "this size. Using the nearest it allows.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    machine.setFault("DisplayConfigSetDeviceInfo", Json{{"result", 31}, {"times", 1}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setScale(panel, 125));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot set display scaling to 125%\n");

    machine.setFault("DisplayConfigScale", Json{{"result", 87}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(getScale(panel), 0);
    EXPECT_FALSE(setScale(panel, 125));
    EXPECT_FALSE(setScale(virtualDisplay, 125));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "per-monitor scaling is unavailable on this Windows; the display will be sharp but the text small\n"
                  "per-monitor scaling is unavailable on this Windows; the display will be sharp but the text small\n");
}

TEST(DisplayTopology, CountingLeavesOutTheVirtualAdapter)
{
    Json monitors = ScopedMachine::laptopMonitors();
    monitors.push_back(virtualMonitor(true));
    monitors[2]["x"] = 4480;
    ScopedMachine machine(machineOf(monitors));
    struct Case {
        uint64_t exclude;
        uint32_t all;
        uint32_t pluggedIn;
    } cases[] = {{virtualAdapter, 2, 1}, {0, 3, 2}, {panelAdapter, 1, 1}};
    for (const Case &c : cases) {
        const uint64_t counts = countDisplays(c.exclude);
        EXPECT_EQ(uint32_t(counts), c.all) << c.exclude;
        EXPECT_EQ(uint32_t(counts >> 32), c.pluggedIn) << c.exclude;
    }
    // A target whose kind cannot be read counts as plugged in.
    machine.setFault("DisplayConfigGetDeviceInfo", Json{{"result", 31}});
    EXPECT_EQ(countDisplays(virtualAdapter), uint64_t(2) | uint64_t(2) << 32);
}

TEST(DisplayTopology, TheQueryIsRepeatedWhileTheConfigurationGrows)
{
    ScopedMachine machine(winshim::dumpJson(Json{{"monitors", ScopedMachine::laptopMonitors()},
                                                 {"countCalls", Json::array({"QueryDisplayConfig"})}}));
    DisplayPaths paths;
    DisplayModes modes;
    machine.setFault("QueryDisplayConfig", Json{{"result", 122}, {"times", 7}});
    ASSERT_TRUE(queryConfig(activePathsQuery, paths, modes));
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(modes.size(), 4u);
    EXPECT_EQ(callsOf(machine, "QueryDisplayConfig"), 8);

    machine.setFault("QueryDisplayConfig", Json{{"result", 122}, {"times", 9}});
    EXPECT_FALSE(queryConfig(activePathsQuery, paths, modes));
    EXPECT_EQ(callsOf(machine, "QueryDisplayConfig"), 16);

    machine.setFault("QueryDisplayConfig", Json{{"result", 31}, {"times", 1}});
    EXPECT_FALSE(queryConfig(activePathsQuery, paths, modes));
    EXPECT_EQ(callsOf(machine, "QueryDisplayConfig"), 17);
    EXPECT_EQ(arrangementOf(external), ArrangementSeparate);
}

TEST(DisplayTopology, ARefusedRestoreFallsBackToTheArrangementWindowsRemembers)
{
    ScopedMachine machine(machineOf(ScopedMachine::laptopMonitors()));
    // Arranged through SetDisplayConfig, so Windows remembers it for these two displays.
    DisplayPaths paths;
    DisplayModes modes;
    ASSERT_TRUE(queryConfig(allPathsQuery, paths, modes));
    ASSERT_TRUE(applyPaths(paths, cloneGroups(paths), DisplayPathId(), 0));
    TopologySnapshot saved;
    ASSERT_TRUE(saveTopology(saved));
    EXPECT_EQ(saved.pathCount, 2u);
    EXPECT_EQ(saved.modeCount, 4u);

    // Something else mirrors the external monitor onto the panel, behind Windows' memory's back.
    const auto mirrorBehindTheBack = [&] {
        machine.edit([](Json &m) { m["monitors"][1]["x"] = 0; });
        ASSERT_EQ(arrangementOf(external), ArrangementMirrored);
    };
    mirrorBehindTheBack();
    EXPECT_TRUE(restoreTopology(saved));
    EXPECT_EQ(positionOf("\\\\.\\DISPLAY2").x, 1920);

    mirrorBehindTheBack();
    machine.setFault("SetDisplayConfig", Json{{"result", 87}, {"times", 1}});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(restoreTopology(saved));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "restoring saved topology failed (87); falling back to the remembered one\n");
    EXPECT_EQ(arrangementOf(external), ArrangementSeparate);
    EXPECT_EQ(positionOf("\\\\.\\DISPLAY2").x, 1920);

    // Both refused: the line, and the failure reported.
    machine.setFault("SetDisplayConfig", Json{{"result", 31}, {"times", 2}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(restoreTopology(saved));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "restoring saved topology failed (31); falling back to the remembered one\n");
    EXPECT_FALSE(restoreTopology(TopologySnapshot()));
}
