// The simulated display configuration: paths and modes as the virtual-mode-aware queries give them,
// arrangements applied through clone groups and seen by every other view of the desktop, the scale
// requests, the flag rules and faults of SetDisplayConfig, and what is pushed to windows (display
// changes, the lid, wake-ups).
#include "tests/support/Wait.h"
#include "winshim/support/ScopedMachine.h"
#include "winshim/support/WideText.h"

#include "winapi.h"
#include "winshim/display/SimDesktop.h"
#include "winshim/machine/Machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using winshim::Json;

namespace {

// Both query masks carry QDC_VIRTUAL_MODE_AWARE. With it the 32-bit mode index of a path is split
// in two halves, so cloneGroupId and sourceModeInfoIdx can be read separately, as the tests below
// do.
constexpr UINT32 allPaths = QDC_ALL_PATHS | QDC_VIRTUAL_MODE_AWARE;
constexpr UINT32 activePaths = QDC_ONLY_ACTIVE_PATHS | QDC_VIRTUAL_MODE_AWARE;
// SDC_ALLOW_CHANGES is what lets applyGroups hand over paths without a single mode: the call may
// fill in sizes and positions itself.
constexpr UINT32 applyPaths = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | SDC_VIRTUAL_MODE_AWARE;
// The same request without SDC_ALLOW_CHANGES: the supplied source modes have to be taken as they
// are, and an active path without one is refused.
constexpr UINT32 setMode = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_VIRTUAL_MODE_AWARE;

Json panel()
{
    return ScopedMachine::panelMonitors()[0];
}

// Only the position and the attachment vary. The rest comes from the laptop's second monitor,
// which the tests below see as 2560x1440 at 96 dpi, named "External Monitor 2".
Json external(int x, bool attached)
{
    Json m = ScopedMachine::laptopMonitors()[1];
    m["x"] = x;
    m["attached"] = attached;
    return m;
}

// Both monitors are on the desktop: the panel at x 0 and the external one at x 1920, directly to
// its right.
std::string laptop()
{
    return winshim::dumpJson(Json{{"monitors", ScopedMachine::laptopMonitors()}});
}

// One 1920-wide panel on the desktop and an external monitor plugged in but off it.
std::string panelAndSpare()
{
    return winshim::dumpJson(Json{{"monitors", {panel(), external(0, false)}}});
}

struct Config {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
};

// Asks for the buffer sizes first, then for the configuration, with the same flags both times
// because the counts depend on them. Failures are reported with EXPECT, since the ASSERT macros
// cannot be used in a function that returns a value.
Config query(UINT32 flags)
{
    UINT32 pathCount = 0, modeCount = 0;
    EXPECT_EQ(GetDisplayConfigBufferSizes(flags, &pathCount, &modeCount), ERROR_SUCCESS);
    Config c;
    c.paths.resize(pathCount);
    c.modes.resize(modeCount);
    EXPECT_EQ(QueryDisplayConfig(flags, &pathCount, c.paths.data(), &modeCount, c.modes.data(), nullptr),
              ERROR_SUCCESS);
    // The counts go in as capacities and come back as the numbers filled in. Trimming to them lets
    // the tests compare the vector sizes with exact numbers of paths and modes.
    c.paths.resize(pathCount);
    c.modes.resize(modeCount);
    return c;
}

// The result refers into c, so c has to outlive it. An invalid index such as 0xFFFF makes at()
// throw instead of reading past the modes. The path must come from a virtual-mode-aware query, or
// the index half means something else.
const DISPLAYCONFIG_SOURCE_MODE &sourceModeOf(const Config &c, const DISPLAYCONFIG_PATH_INFO &path)
{
    return c.modes.at(path.sourceInfo.sourceModeInfoIdx).sourceMode;
}

// The paths that should be active after the change, each in the clone group given, without modes:
// Windows places and sizes them.
LONG applyGroups(Config c, const std::vector<std::pair<size_t, UINT32>> &groups)
{
    // Each pair is an index into c.paths and a clone group. With two monitors {{0, 0}, {1, 1}}
    // extends the desktop, {{0, 0}, {1, 0}} mirrors it, and {{1, 0}} leaves the second monitor
    // alone, because a path that is not listed is not supplied.
    std::vector<DISPLAYCONFIG_PATH_INFO> wanted;
    for (const auto &g : groups) {
        DISPLAYCONFIG_PATH_INFO path = c.paths.at(g.first);
        path.flags = DISPLAYCONFIG_PATH_ACTIVE | DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE;
        // The group and the source mode index are two halves of one field, so both are written:
        // the group carries the request, and the invalid index says that no mode comes with it.
        path.sourceInfo.cloneGroupId = g.second;
        path.sourceInfo.sourceModeInfoIdx = DISPLAYCONFIG_PATH_SOURCE_MODE_IDX_INVALID;
        path.targetInfo.desktopModeInfoIdx = DISPLAYCONFIG_PATH_DESKTOP_IMAGE_IDX_INVALID;
        path.targetInfo.targetModeInfoIdx = DISPLAYCONFIG_PATH_TARGET_MODE_IDX_INVALID;
        wanted.push_back(path);
    }
    return SetDisplayConfig(UINT32(wanted.size()), wanted.data(), 0, nullptr, applyPaths);
}

// The header selects the request, the structure size and the target. The id has to be the one from
// targetInfo, because sources are numbered separately from targets.
DISPLAYCONFIG_TARGET_DEVICE_NAME targetName(const DISPLAYCONFIG_PATH_INFO &path)
{
    DISPLAYCONFIG_TARGET_DEVICE_NAME name{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    name.header.size = sizeof name;
    name.header.adapterId = path.targetInfo.adapterId;
    name.header.id = path.targetInfo.id;
    EXPECT_EQ(DisplayConfigGetDeviceInfo(&name.header), ERROR_SUCCESS);
    return name;
}

// The DXGI outputs on the desktop.
int attachedOutputs()
{
    // Goes through the outputs of the first adapter until EnumOutputs stops returning S_OK, and
    // counts those whose description says they are on the desktop. Each interface obtained is
    // released again, the outputs inside the loop.
    IDXGIFactory1 *factory = nullptr;
    IDXGIAdapter1 *adapter = nullptr;
    EXPECT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void **>(&factory)), S_OK);
    EXPECT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);
    int attached = 0;
    IDXGIOutput *output = nullptr;
    for (UINT i = 0; adapter->EnumOutputs(i, &output) == S_OK; ++i) {
        DXGI_OUTPUT_DESC desc{};
        EXPECT_EQ(output->GetDesc(&desc), S_OK);
        attached += desc.AttachedToDesktop ? 1 : 0;
        output->Release();
    }
    adapter->Release();
    factory->Release();
    return attached;
}

// The undocumented scale requests: the steps relative to the recommended one.
struct ScaleGet {
    // The header has to come first: its address is passed as the whole request, and its size field
    // covers the fields behind it.
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    // The three values count scale steps from the recommended scale, which is 0. A panel
    // recommended at 150 % that can go down to 100 % reports -2 here, by way of 125 %.
    INT32 minimum;
    INT32 current;
    INT32 maximum;
};
// Carries the wanted step to DisplayConfigSetDeviceInfo, counted from the recommended scale and
// not from the current one.
struct ScaleSet {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    INT32 step;
};

// The scale belongs to the source, so the request uses the source's adapter and id. The expected
// result is a parameter so that a test can also check a refusal; the returned steps are then of no
// interest.
ScaleGet scaleOf(const DISPLAYCONFIG_PATH_INFO &path, LONG expected = ERROR_SUCCESS)
{
    ScaleGet get{};
    get.header = {-3, sizeof get, path.sourceInfo.adapterId, path.sourceInfo.id};
    EXPECT_EQ(DisplayConfigGetDeviceInfo(&get.header), expected);
    return get;
}

// Returns the raw result instead of checking it, because the tests try steps outside the allowed
// range as well.
LONG setScale(const DISPLAYCONFIG_PATH_INFO &path, INT32 step)
{
    ScaleSet set{};
    set.header = {-4, sizeof set, path.sourceInfo.adapterId, path.sourceInfo.id};
    set.step = step;
    return DisplayConfigSetDeviceInfo(&set.header);
}

// Windows of the test: a top-level window's procedure counts what it is sent, per message.
struct Tally {
    // The counters are atomic because a window may belong to another thread, whose procedure
    // counts while the test's thread reads.
    std::atomic<int> displayChanges{0};
    std::atomic<int> lidShut{0};
    std::atomic<int> lidOpen{0};
    // Counts both kinds of resume message, so a single wake-up that sends the two of them adds 2.
    std::atomic<int> resumes{0};
};

LRESULT CALLBACK tallyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The window's user data holds the Tally. It is still null for messages sent while
    // CreateWindowExW runs, and those go to the default procedure uncounted.
    Tally *tally = reinterpret_cast<Tally *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!tally)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_DISPLAYCHANGE)
        ++tally->displayChanges;
    if (message == WM_POWERBROADCAST && (wParam == PBT_APMRESUMESUSPEND || wParam == PBT_APMRESUMEAUTOMATIC))
        ++tally->resumes;
    if (message == WM_POWERBROADCAST && wParam == PBT_POWERSETTINGCHANGE) {
        const auto *setting = reinterpret_cast<const POWERBROADCAST_SETTING *>(lParam);
        DWORD state = 2;
        std::memcpy(&state, setting->Data, sizeof state);
        // Other power settings arrive with the same wParam, so the GUID decides, together with the
        // four-byte length of the lid's state. Zero means shut and anything else open.
        if (setting->PowerSetting == GUID_LIDSWITCH_STATE_CHANGE && setting->DataLength == 4)
            ++(state ? tally->lidOpen : tally->lidShut);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The Tally must outlive the window, which keeps a bare pointer to it. The window's messages go to
// the queue of the calling thread, so that thread has to pump them and later destroy the window.
HWND topLevelWindow(Tally &tally)
{
    // A class name can be registered once per process, while several tests and threads come
    // through here. The static's initialisation runs once, even when two threads arrive together.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = tallyProc;
        windowClass.lpszClassName = VY_W("DisplayConfigTestWindow");
        return RegisterClassExW(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    // With no parent this is a top-level window, the kind that broadcasts such as WM_DISPLAYCHANGE
    // are meant for. It has no size and is not shown.
    HWND window = CreateWindowExW(0, VY_W("DisplayConfigTestWindow"), VY_W(""), 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tally));
    return window;
}

// Empties the calling thread's queue and returns without waiting. The null window handle takes in
// messages for all windows of this thread, so two windows of one test are served together.
void pump()
{
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

// Pumps the calling thread's queue until done holds, for at most ceiling.
template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds ceiling = kWaitCeiling)
{
    // A steady clock keeps the ceiling right even if the system time is set during the wait.
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more round picks up what arrived during the last sleep, and then the condition is
    // evaluated again. A condition such as "count == 2" therefore turns false if a third message
    // is already waiting.
    pump();
    return done();
}

} // namespace

TEST(DisplayConfig, TheLaptopHasTwoActivePathsAndOneBuiltInTarget)
{
    ScopedMachine machine(laptop());
    const Config c = query(activePaths);
    ASSERT_EQ(c.paths.size(), 2u);
    // Each active path brings one source mode and one target mode, so two paths make four.
    ASSERT_EQ(c.modes.size(), 4u);
    int builtIn = 0;
    for (const DISPLAYCONFIG_PATH_INFO &path : c.paths) {
        EXPECT_TRUE(path.flags & DISPLAYCONFIG_PATH_ACTIVE);
        // The comparison adds 1 for a built-in panel and 0 otherwise. It goes by the connector
        // reported for the target, not by the order of the paths.
        builtIn += targetName(path).outputTechnology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL;
        EXPECT_EQ(c.modes.at(path.sourceInfo.sourceModeInfoIdx).infoType, DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE);
        EXPECT_EQ(c.modes.at(path.targetInfo.targetModeInfoIdx).infoType, DISPLAYCONFIG_MODE_INFO_TYPE_TARGET);
        // 0xFFFF is the invalid value of a 16-bit index half: these paths have no desktop image
        // mode.
        EXPECT_EQ(path.targetInfo.desktopModeInfoIdx, 0xFFFFu);
    }
    EXPECT_EQ(builtIn, 1);
    // On an extended desktop every monitor is a clone group of its own, numbered here in path
    // order.
    EXPECT_EQ(c.paths[0].sourceInfo.cloneGroupId, 0u);
    EXPECT_EQ(c.paths[1].sourceInfo.cloneGroupId, 1u);
    EXPECT_EQ(sourceModeOf(c, c.paths[1]).position.x, 1920);
    EXPECT_EQ(narrow(targetName(c.paths[1]).monitorFriendlyDeviceName), "External Monitor 2");

    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header = {DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, sizeof source, c.paths[1].sourceInfo.adapterId,
                     c.paths[1].sourceInfo.id};
    ASSERT_EQ(DisplayConfigGetDeviceInfo(&source.header), ERROR_SUCCESS);
    EXPECT_EQ(narrow(source.viewGdiDeviceName), "\\\\.\\DISPLAY2");
    // The structure takes 84 bytes: a header of 20 and a name of 32 two-byte characters. A stated
    // size of 80 is too small and has to be refused, although the buffer itself is large enough.
    source.header.size = 80;
    EXPECT_EQ(DisplayConfigGetDeviceInfo(&source.header), ERROR_INVALID_PARAMETER);
}

TEST(DisplayConfig, TheDatabaseQueryNamesTheKindOfArrangement)
{
    struct Case {
        std::string machine;
        UINT32 topology;
    };
    // The kind follows from which monitors are attached and where they are. In the last row both
    // stand at x 0 and share the origin, which makes them a clone; the laptop's second monitor at
    // x 1920 makes an extended desktop.
    const Case cases[] = {
        {laptop(), SDC_TOPOLOGY_EXTEND},
        {panelAndSpare(), SDC_TOPOLOGY_INTERNAL},
        {winshim::dumpJson(Json{{"monitors", {external(0, true)}}}), SDC_TOPOLOGY_EXTERNAL},
        {winshim::dumpJson(Json{{"monitors", {panel(), external(0, true)}}}), SDC_TOPOLOGY_CLONE},
    };
    for (const Case &k : cases) {
        ScopedMachine machine(k.machine);
        // Room for four paths and eight modes is more than these machines of one or two monitors
        // need, so the size of the buffers cannot be the cause of a refusal.
        UINT32 pathCount = 4, modeCount = 8, topology = 0;
        std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
        std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
        // This query is the one that reports a topology, so a null pointer for it is refused. The
        // other queries in these tests pass null there and succeed.
        EXPECT_EQ(QueryDisplayConfig(QDC_DATABASE_CURRENT, &pathCount, paths.data(), &modeCount, modes.data(), nullptr),
                  ERROR_INVALID_PARAMETER);
        ASSERT_EQ(
            QueryDisplayConfig(QDC_DATABASE_CURRENT, &pathCount, paths.data(), &modeCount, modes.data(), &topology),
            ERROR_SUCCESS);
        EXPECT_EQ(topology, k.topology) << k.machine;
    }
}

TEST(DisplayConfig, AllPathsAddTheConnectedTargetsOffTheDesktop)
{
    ScopedMachine machine(panelAndSpare());
    const Config c = query(allPaths);
    ASSERT_EQ(c.paths.size(), 2u);
    // Only the panel's path is active and has its source and target mode. The spare monitor adds a
    // path but no modes.
    EXPECT_EQ(c.modes.size(), 2u);
    EXPECT_FALSE(c.paths[1].flags & DISPLAYCONFIG_PATH_ACTIVE);
    // Read as one 32-bit value, both halves are invalid: an inactive path has neither a clone
    // group nor a source mode.
    EXPECT_EQ(c.paths[1].sourceInfo.modeInfoIdx, 0xFFFFFFFFu);

    // The preferred mode belongs to the target, so it can be asked for while the monitor is off
    // the desktop and has no current mode.
    DISPLAYCONFIG_TARGET_PREFERRED_MODE preferred{};
    preferred.header = {DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE, sizeof preferred,
                        c.paths[1].targetInfo.adapterId, c.paths[1].targetInfo.id};
    ASSERT_EQ(DisplayConfigGetDeviceInfo(&preferred.header), ERROR_SUCCESS);
    EXPECT_EQ(preferred.width, 2560u);
    EXPECT_EQ(preferred.height, 1440u);

    // Unplugging differs from being off the desktop: a detached monitor keeps its path in the full
    // query, an unconnected one loses it.
    machine.edit([](Json &m) { m["monitors"][1]["connected"] = false; });
    EXPECT_EQ(query(allPaths).paths.size(), 1u);
}

TEST(DisplayConfig, ANewCloneGroupGoesRightOfTheDesktopAndEveryViewSeesIt)
{
    ScopedMachine machine(panelAndSpare());
    EXPECT_EQ(attachedOutputs(), 1);
    ASSERT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 1}}), ERROR_SUCCESS);

    const Config c = query(activePaths);
    ASSERT_EQ(c.paths.size(), 2u);
    EXPECT_EQ(sourceModeOf(c, c.paths[0]).position.x, 0);
    // The panel covers x 0 to 1919, so the new group starts at 1920. Nothing in the request gave a
    // position.
    EXPECT_EQ(sourceModeOf(c, c.paths[1]).position.x, 1920);
    EXPECT_EQ(sourceModeOf(c, c.paths[1]).width, 2560u);
    EXPECT_EQ(attachedOutputs(), 2);
    // The two monitors stand side by side, so the virtual screen is 1920 + 2560 = 4480 wide.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1920 + 2560);
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    // Index 1 is the monitor just added. It has to be on the desktop here too, while the panel at
    // the origin stays primary.
    ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 1, &device, 0));
    EXPECT_TRUE(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP);
    EXPECT_FALSE(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE);
}

TEST(DisplayConfig, JoiningThePrimarysCloneGroupMirrorsIt)
{
    ScopedMachine machine(panelAndSpare());
    // Different file names make it possible to tell below whose picture a monitor shows.
    machine.edit([](Json &m) {
        m["monitors"][0]["framebuffer"] = "panel.raw";
        m["monitors"][1]["framebuffer"] = "external.raw";
    });
    ASSERT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 0}}), ERROR_SUCCESS);

    const Config c = query(activePaths);
    ASSERT_EQ(c.paths.size(), 2u);
    for (const DISPLAYCONFIG_PATH_INFO &path : c.paths) {
        EXPECT_EQ(path.sourceInfo.cloneGroupId, 0u);
        EXPECT_EQ(sourceModeOf(c, path).position.x, 0);
        EXPECT_EQ(sourceModeOf(c, path).position.y, 0);
        // The external monitor takes over the primary's width of 1920 in place of its own 2560.
        EXPECT_EQ(sourceModeOf(c, path).width, 1920u);
    }
    const std::vector<winshim::SimMonitor> monitors = winshim::simMonitors();
    // The file still names external.raw for this monitor, but as a member of the primary's group
    // it is reported with the panel's picture.
    EXPECT_EQ(monitors[1].framebuffer, "panel.raw");
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_FALSE(monitors[1].primary);
}

TEST(DisplayConfig, MirroredMonitorsAreOneCloneGroupShowingOnePicture)
{
    ScopedMachine machine(winshim::dumpJson(Json{{"monitors", ScopedMachine::mirroredMonitors()}}));
    machine.edit([](Json &m) {
        m["monitors"][0]["framebuffer"] = "first.raw";
        m["monitors"][1]["framebuffer"] = "second.raw";
    });
    const Config c = query(activePaths);
    ASSERT_EQ(c.paths.size(), 2u);
    EXPECT_EQ(c.paths[1].sourceInfo.cloneGroupId, 0u);
    EXPECT_EQ(sourceModeOf(c, c.paths[1]).position.x, 0);
    // Mirroring does not merge the outputs: both remain attached to the desktop, although they
    // cover the same area.
    EXPECT_EQ(attachedOutputs(), 2);
    EXPECT_EQ(winshim::simMonitors()[1].framebuffer, "first.raw");
    // Primary or not, a monitor of the group shows the primary's picture.
    machine.edit([](Json &m) {
        m["monitors"][0]["primary"] = false;
        m["monitors"][1]["primary"] = true;
    });
    EXPECT_EQ(winshim::simMonitors()[0].framebuffer, "second.raw");
}

TEST(DisplayConfig, ASavedArrangementComesBackWithItsModes)
{
    ScopedMachine machine(laptop());
    // This copy has to be taken before the change below. It keeps the paths together with the
    // modes their indexes point to.
    Config saved = query(allPaths);
    saved.paths.resize(2); // the active ones
    // Leaves the external monitor alone on the desktop, so the restore below really has something
    // to bring back.
    ASSERT_EQ(applyGroups(query(allPaths), {{1, 0}}), ERROR_SUCCESS);
    ASSERT_EQ(query(activePaths).paths.size(), 1u);
    // The modes are passed in full and in their old order, because the saved paths refer to them
    // by index.
    ASSERT_EQ(SetDisplayConfig(UINT32(saved.paths.size()), saved.paths.data(), UINT32(saved.modes.size()),
                               saved.modes.data(), applyPaths),
              ERROR_SUCCESS);
    const Config c = query(activePaths);
    ASSERT_EQ(c.paths.size(), 2u);
    EXPECT_EQ(sourceModeOf(c, c.paths[0]).position.x, 0);
    EXPECT_EQ(sourceModeOf(c, c.paths[1]).position.x, 1920);
    EXPECT_TRUE(winshim::simMonitors()[0].primary);
}

TEST(DisplayConfig, TakingThePrimaryAwayBringsTheRestToTheOrigin)
{
    ScopedMachine machine(laptop());
    ASSERT_EQ(applyGroups(query(allPaths), {{1, 1}}), ERROR_SUCCESS);
    const Config c = query(activePaths);
    ASSERT_EQ(c.paths.size(), 1u);
    // The primary monitor stands at the origin by definition. With the panel gone the external
    // monitor becomes primary and moves from x 1920 to 0.
    EXPECT_EQ(sourceModeOf(c, c.paths[0]).position.x, 0);
    EXPECT_EQ(sourceModeOf(c, c.paths[0]).width, 2560u);
    EXPECT_TRUE(winshim::simMonitors()[1].primary);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2560);
}

TEST(DisplayConfig, OneModeCallSizesAWholeCloneGroup)
{
    ScopedMachine machine(panelAndSpare());
    ASSERT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 0}}), ERROR_SUCCESS);
    Config c = query(activePaths);
    // Each path of the group has a source mode entry of its own, so the new size is written
    // through both paths. Changing one alone gives the mismatch tested at the end.
    for (DISPLAYCONFIG_PATH_INFO &path : c.paths) {
        DISPLAYCONFIG_SOURCE_MODE &mode = c.modes.at(path.sourceInfo.sourceModeInfoIdx).sourceMode;
        mode.width = 3168;
        mode.height = 2368;
        // The target mode still describes the signal for the old size. Marking it invalid leaves
        // the source mode as the one statement of what is wanted.
        path.targetInfo.targetModeInfoIdx = DISPLAYCONFIG_PATH_TARGET_MODE_IDX_INVALID;
    }
    ASSERT_EQ(SetDisplayConfig(UINT32(c.paths.size()), c.paths.data(), UINT32(c.modes.size()), c.modes.data(), setMode),
              ERROR_SUCCESS);
    const Config after = query(activePaths);
    for (const DISPLAYCONFIG_PATH_INFO &path : after.paths) {
        EXPECT_EQ(sourceModeOf(after, path).width, 3168u);
        EXPECT_EQ(sourceModeOf(after, path).position.x, 0);
    }

    // Members of one group given different sizes cannot be applied.
    Config torn = query(activePaths);
    // One member now asks for a width of 1600 while the other still has 3168. A group shows one
    // picture, so there is no common size to apply.
    torn.modes.at(torn.paths[1].sourceInfo.sourceModeInfoIdx).sourceMode.width = 1600;
    EXPECT_EQ(SetDisplayConfig(UINT32(torn.paths.size()), torn.paths.data(), UINT32(torn.modes.size()),
                               torn.modes.data(), setMode),
              ERROR_INVALID_PARAMETER);
}

TEST(DisplayConfig, TwoPathsOfOneSourceAreOneCloneGroup)
{
    ScopedMachine machine(panelAndSpare());
    Config c = query(allPaths);
    c.paths[1].flags |= DISPLAYCONFIG_PATH_ACTIVE;
    // Without virtual modes there are no clone group numbers: two monitors mirror each other when
    // their paths name the same source.
    c.paths[1].sourceInfo.id = c.paths[0].sourceInfo.id;
    // Here the index is used as a whole 32-bit field, so the full-width invalid value is written,
    // not the one for a half.
    c.paths[1].sourceInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    c.paths[0].sourceInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    c.paths[0].targetInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    // SDC_VIRTUAL_MODE_AWARE is left out on purpose, so the paths are read in the older form.
    // SDC_ALLOW_CHANGES allows them to come without modes.
    const UINT32 classic = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES;
    // Shown alone, another monitor's source cannot be applied.
    EXPECT_EQ(SetDisplayConfig(1, &c.paths[1], 0, nullptr, classic), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(SetDisplayConfig(2, c.paths.data(), 0, nullptr, classic), ERROR_SUCCESS);
    const Config after = query(activePaths);
    ASSERT_EQ(after.paths.size(), 2u);
    // Read back through the virtual-mode-aware query, the shared source appears as clone group 0
    // for the second path as well.
    EXPECT_EQ(after.paths[1].sourceInfo.cloneGroupId, 0u);
    EXPECT_EQ(sourceModeOf(after, after.paths[1]).position.x, 0);
}

TEST(DisplayConfig, ASuppliedSourceModeSetsTheSizeOfItsGroup)
{
    ScopedMachine machine(laptop());
    Config c = query(activePaths);
    // A reference into c.modes, so the new size is already in the array that is passed to
    // SetDisplayConfig.
    DISPLAYCONFIG_SOURCE_MODE &mode = c.modes.at(c.paths[1].sourceInfo.sourceModeInfoIdx).sourceMode;
    mode.width = 1600;
    mode.height = 1200;
    c.paths[1].targetInfo.targetModeInfoIdx = DISPLAYCONFIG_PATH_TARGET_MODE_IDX_INVALID;
    ASSERT_EQ(SetDisplayConfig(UINT32(c.paths.size()), c.paths.data(), UINT32(c.modes.size()), c.modes.data(), setMode),
              ERROR_SUCCESS);
    const Config after = query(activePaths);
    EXPECT_EQ(sourceModeOf(after, after.paths[1]).width, 1600u);
    // The supplied mode also carries the position. Only the size was changed in it, so the monitor
    // stays to the right of the panel at 1920.
    EXPECT_EQ(sourceModeOf(after, after.paths[1]).position.x, 1920);

    // Without SDC_ALLOW_CHANGES every active path needs a source mode.
    EXPECT_EQ(applyGroups(query(allPaths), {{0, 0}}), ERROR_SUCCESS);
    Config bare = query(allPaths);
    // The path stays active but loses its source mode. applyGroups sends such paths successfully
    // because its flags include SDC_ALLOW_CHANGES; setMode does not.
    bare.paths[0].sourceInfo.sourceModeInfoIdx = DISPLAYCONFIG_PATH_SOURCE_MODE_IDX_INVALID;
    EXPECT_EQ(SetDisplayConfig(1, bare.paths.data(), UINT32(bare.modes.size()), bare.modes.data(), setMode),
              ERROR_INVALID_PARAMETER);
}

TEST(DisplayConfig, TheFlagRulesRefuseWhatWindowsRefuses)
{
    ScopedMachine machine(laptop());
    Config c = query(activePaths);
    const UINT32 paths = UINT32(c.paths.size());
    const UINT32 modes = UINT32(c.modes.size());
    struct Case {
        const char *what;
        UINT32 flags;
        // Each array is passed or left out together with its count, so a row never combines a null
        // pointer with a count above zero.
        bool withPaths;
        bool withModes;
        LONG expected;
    };
    // Three rows succeed, and each has refused neighbours that differ in little.
    // SDC_TOPOLOGY_SUPPLIED wants paths but no modes, and the database flags want no arrays.
    // Exactly one of apply and validate must be set, and saving or reordering paths is tied to one
    // particular way of supplying them.
    const Case cases[] = {
        {"topology supplied without arrays", SDC_APPLY | SDC_TOPOLOGY_SUPPLIED | SDC_ALLOW_PATH_ORDER_CHANGES, false,
         false, ERROR_INVALID_PARAMETER},
        {"topology supplied with modes", SDC_APPLY | SDC_TOPOLOGY_SUPPLIED, true, true, ERROR_INVALID_PARAMETER},
        {"topology supplied with paths", SDC_APPLY | SDC_TOPOLOGY_SUPPLIED, true, false, ERROR_SUCCESS},
        {"apply and validate", SDC_APPLY | SDC_VALIDATE | SDC_USE_SUPPLIED_DISPLAY_CONFIG, true, true,
         ERROR_INVALID_PARAMETER},
        {"neither apply nor validate", SDC_USE_SUPPLIED_DISPLAY_CONFIG, true, true, ERROR_INVALID_PARAMETER},
        {"supplied and a topology", SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_TOPOLOGY_EXTEND, true, true,
         ERROR_INVALID_PARAMETER},
        {"database with arrays", SDC_APPLY | SDC_USE_DATABASE_CURRENT, true, true, ERROR_INVALID_PARAMETER},
        {"database", SDC_APPLY | SDC_USE_DATABASE_CURRENT, false, false, ERROR_SUCCESS},
        {"path order without topology supplied",
         SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_PATH_ORDER_CHANGES, true, true,
         ERROR_INVALID_PARAMETER},
        {"save without supplied", SDC_APPLY | SDC_TOPOLOGY_EXTEND | SDC_SAVE_TO_DATABASE, false, false,
         ERROR_INVALID_PARAMETER},
        {"validate supplied", SDC_VALIDATE | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_VIRTUAL_MODE_AWARE, true, true,
         ERROR_SUCCESS},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(SetDisplayConfig(k.withPaths ? paths : 0, k.withPaths ? c.paths.data() : nullptr,
                                   k.withModes ? modes : 0, k.withModes ? c.modes.data() : nullptr, k.flags),
                  k.expected)
            << k.what;
    }

    // A path whose source is not its target's own, or a mode of another source, cannot be applied.
    Config swapped = query(activePaths);
    // Only the source ids change places, so each path now pairs a target with the other monitor's
    // source. SDC_ALLOW_CHANGES in applyPaths does not extend to repairing that.
    std::swap(swapped.paths[0].sourceInfo.id, swapped.paths[1].sourceInfo.id);
    EXPECT_EQ(SetDisplayConfig(paths, swapped.paths.data(), modes, swapped.modes.data(), applyPaths),
              ERROR_INVALID_PARAMETER);
    Config crossed = query(activePaths);
    // The second path now points at a mode entry that belongs to the first path's source.
    crossed.paths[1].sourceInfo.sourceModeInfoIdx = crossed.paths[0].sourceInfo.sourceModeInfoIdx;
    EXPECT_EQ(SetDisplayConfig(paths, crossed.paths.data(), modes, crossed.modes.data(), applyPaths),
              ERROR_INVALID_PARAMETER);
}

TEST(DisplayConfig, TheDatabaseBringsBackTheArrangementLastApplied)
{
    ScopedMachine machine(panelAndSpare());
    ASSERT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 1}}), ERROR_SUCCESS);
    // Detaches the monitor by writing the machine file, not through SetDisplayConfig. The database
    // therefore still holds the extended arrangement applied above.
    machine.edit([](Json &m) {
        m["monitors"][1]["attached"] = false;
        m["monitors"][0]["x"] = 0;
    });
    // Confirms that the desktop really shrank. Otherwise the two paths found at the end would
    // prove nothing.
    ASSERT_EQ(query(activePaths).paths.size(), 1u);
    EXPECT_EQ(
        SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_TOPOLOGY_SUPPLIED | SDC_ALLOW_PATH_ORDER_CHANGES),
        ERROR_INVALID_PARAMETER);
    // No arrays are passed: the arrangement comes from the database alone, including the second
    // monitor's position at 1920.
    ASSERT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_USE_DATABASE_CURRENT), ERROR_SUCCESS);
    const Config c = query(activePaths);
    ASSERT_EQ(c.paths.size(), 2u);
    EXPECT_EQ(sourceModeOf(c, c.paths[1]).position.x, 1920);
}

TEST(DisplayConfig, EachDatabaseTopologyArrangesTheConnectedMonitors)
{
    struct Case {
        UINT32 topology;
        // The length matters as much as the values: {0} expects a single active path, {0, 0} two
        // mirrored ones, {0, 1920} two side by side.
        std::vector<int> positions; // x of each active path, in order
    };
    const Case cases[] = {
        {SDC_TOPOLOGY_INTERNAL, {0}},
        {SDC_TOPOLOGY_EXTERNAL, {0}},
        {SDC_TOPOLOGY_CLONE, {0, 0}},
        {SDC_TOPOLOGY_EXTEND, {0, 1920}},
    };
    for (const Case &k : cases) {
        // A new machine for every row, so that no arrangement left by the row before can influence
        // the result.
        ScopedMachine machine(panelAndSpare());
        ASSERT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | k.topology), ERROR_SUCCESS) << k.topology;
        const Config c = query(activePaths);
        std::vector<int> positions;
        for (const DISPLAYCONFIG_PATH_INFO &path : c.paths)
            positions.push_back(sourceModeOf(c, path).position.x);
        EXPECT_EQ(positions, k.positions) << k.topology;
    }
}

TEST(DisplayConfig, ATopologyAppliedByOneProcessIsFoundByTheNext)
{
    ScopedMachine machine(panelAndSpare());
    // The machine exists before the fork, so parent and child work on the same one. The child
    // reports through its exit status and leaves with _exit, which keeps it from going on in the
    // test runner or flushing output buffers copied from the parent.
    const pid_t child = fork();
    if (child == 0)
        _exit(applyGroups(query(allPaths), {{0, 0}, {1, 1}}) == ERROR_SUCCESS ? 0 : 1);
    int status = -1;
    // Waiting for the child first ensures that its change is complete before the parent queries.
    // WIFEXITED then tells a normal exit from a death by signal, for which the exit status would
    // mean nothing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Config c = query(activePaths);
    ASSERT_EQ(c.paths.size(), 2u);
    EXPECT_EQ(sourceModeOf(c, c.paths[1]).position.x, 1920);
}

TEST(DisplayConfig, FaultsFailAnApplyOrAQueryAsPlanned)
{
    ScopedMachine machine(panelAndSpare());
    for (const LONG code : {LONG(ERROR_GEN_FAILURE), LONG(ERROR_INVALID_PARAMETER), LONG(ERROR_BAD_CONFIGURATION)}) {
        // With "times" at 1 the fault is used up by the apply on the next line, so every round
        // starts clean with its own code.
        machine.setFault("SetDisplayConfig", Json{{"result", code}, {"times", 1}});
        EXPECT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 1}}), code);
        // A failed apply must leave the arrangement alone: the panel is still the only active
        // path.
        EXPECT_EQ(query(activePaths).paths.size(), 1u);
    }
    // This fault reports success but the arrangement does not stay. A caller can notice it only by
    // querying again, as the next lines do; the second apply then holds, because the fault counts
    // once.
    machine.setFault("SetDisplayConfig", Json{{"revert", true}, {"times", 1}});
    EXPECT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 1}}), ERROR_SUCCESS);
    EXPECT_EQ(query(activePaths).paths.size(), 1u);
    EXPECT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 1}}), ERROR_SUCCESS);
    EXPECT_EQ(query(activePaths).paths.size(), 2u);

    // A delay alone holds the call back and lets it succeed.
    machine.setFault("SetDisplayConfig", Json{{"delay", 200}, {"times", 1}});
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 1}}), ERROR_SUCCESS);
    // Only the lower limit is checked, so a slow computer cannot make this fail.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));

    // The configuration grew between the size query and the query: once.
    machine.setFault("QueryDisplayConfig", Json{{"result", 122}, {"times", 1}});
    UINT32 pathCount = 0, modeCount = 0;
    ASSERT_EQ(GetDisplayConfigBufferSizes(activePaths, &pathCount, &modeCount), ERROR_SUCCESS);
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
    // The buffers have the right size, so this refusal comes from the fault: 122 is
    // ERROR_INSUFFICIENT_BUFFER. The same buffers are accepted by the next call.
    EXPECT_EQ(QueryDisplayConfig(activePaths, &pathCount, paths.data(), &modeCount, modes.data(), nullptr),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(QueryDisplayConfig(activePaths, &pathCount, paths.data(), &modeCount, modes.data(), nullptr),
              ERROR_SUCCESS);
    // A real shortage this time: there is room for one path while two are active.
    UINT32 short1 = 1;
    EXPECT_EQ(QueryDisplayConfig(activePaths, &short1, paths.data(), &modeCount, modes.data(), nullptr),
              ERROR_INSUFFICIENT_BUFFER);
}

TEST(DisplayConfig, ScaleStepsAreRelativeToTheRecommendedOne)
{
    ScopedMachine machine(laptop());
    const Config c = query(activePaths);
    // 150 % recommended and current; 100 % is two steps down; a 1920x1200 desktop allows up to 150 %.
    const ScaleGet panelScale = scaleOf(c.paths[0]);
    EXPECT_EQ(panelScale.minimum, -2);
    EXPECT_EQ(panelScale.current, 0);
    EXPECT_EQ(panelScale.maximum, 0);
    // 96 dpi: recommended 100 %; 2560x1440 allows up to 175 %.
    const ScaleGet wide = scaleOf(c.paths[1]);
    EXPECT_EQ(wide.minimum, 0);
    EXPECT_EQ(wide.current, 0);
    // From 100 % the steps are 125, 150 and 175 %, so the highest is 3.
    EXPECT_EQ(wide.maximum, 3);

    // One step beyond each end of the range 0 to 3.
    EXPECT_EQ(setScale(c.paths[1], 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(setScale(c.paths[1], -1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(setScale(c.paths[1], 2), ERROR_SUCCESS);
    EXPECT_EQ(scaleOf(c.paths[1]).current, 2);
    UINT dpiX = 0, dpiY = 0;
    // The point (2000, 10) lies on the external monitor, which starts at x 1920. Two steps up from
    // 100 % is 150 %, and 96 * 1.5 = 144 dpi.
    ASSERT_EQ(GetDpiForMonitor(MonitorFromPoint({2000, 10}, MONITOR_DEFAULTTONULL), MDT_EFFECTIVE_DPI, &dpiX, &dpiY),
              S_OK);
    EXPECT_EQ(dpiX, 144u);
    // The range is counted from the recommended scale, so it stays at 3 and does not shrink to 1
    // now that the current step is 2.
    EXPECT_EQ(scaleOf(c.paths[1]).maximum, 3);

    // The request for step 1 reports success, yet the scale remains at 2, so the return value
    // alone does not prove a change.
    machine.setFault("DisplayConfigSetDeviceInfo", Json{{"revert", true}, {"times", 1}});
    EXPECT_EQ(setScale(c.paths[1], 1), ERROR_SUCCESS);
    EXPECT_EQ(scaleOf(c.paths[1]).current, 2);

    // This fault has no "times", and it strikes both directions: the read and the write that
    // follow are each refused with 87, ERROR_INVALID_PARAMETER.
    machine.setFault("DisplayConfigScale", Json{{"result", 87}});
    scaleOf(c.paths[1], ERROR_INVALID_PARAMETER);
    EXPECT_EQ(setScale(c.paths[1], 1), ERROR_INVALID_PARAMETER);
}

TEST(DisplayBroadcasts, ADisplayChangeReachesTheCallersWindowInTheCallAndOthersThroughTheirQueues)
{
    ScopedMachine machine(panelAndSpare());
    Tally mine;
    HWND window = topLevelWindow(mine);
    Tally theirs;
    std::atomic<bool> made{false}, done{false};
    // The second window is made, pumped and destroyed on its own thread, because a window's
    // messages go to the thread that created it and only that thread may destroy it.
    std::thread other([&] {
        HWND theirWindow = topLevelWindow(theirs);
        made = true;
        while (!done) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        DestroyWindow(theirWindow);
    });
    // The change has to wait until the other window exists, or the broadcast would pass it by.
    while (!made)
        std::this_thread::yield();

    ASSERT_EQ(applyGroups(query(allPaths), {{0, 0}, {1, 1}}), ERROR_SUCCESS);
    // Nothing was pumped since the apply, so the message must have been delivered inside the call
    // itself.
    EXPECT_EQ(mine.displayChanges, 1);
    // The other thread sees the change at its next pump, so its count needs a wait. The check
    // after it makes sure that the message came once and not twice.
    EXPECT_TRUE(waitUntil([&] { return theirs.displayChanges > 0; }));
    EXPECT_EQ(theirs.displayChanges, 1);

    // A change written into the machine file arrives through the queue.
    machine.edit([](Json &m) { m["monitors"][1]["x"] = -2560; });
    // This time the caller made no display call, so its own thread has to pump before the count
    // goes from 1 to 2.
    EXPECT_TRUE(pumpUntil([&] { return mine.displayChanges == 2; }));
    // The flag must be set before the join, since the other thread loops until it sees it. The
    // join in turn must come before the locals that thread refers to go out of scope.
    done = true;
    other.join();
    DestroyWindow(window);
}

TEST(DisplayBroadcasts, TheLidAndWakeUpsReachOnlyRegisteredWindows)
{
    ScopedMachine machine(laptop());
    Tally registered, bystander;
    HWND window = topLevelWindow(registered);
    HWND other = topLevelWindow(bystander);
    HPOWERNOTIFY lid =
        RegisterPowerSettingNotification(window, &GUID_LIDSWITCH_STATE_CHANGE, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(lid, nullptr);
    // Registering reports the current state at once, so the open lid is counted before anything
    // has moved.
    EXPECT_TRUE(pumpUntil([&] { return registered.lidOpen == 1; })) << "the state at registration";
    EXPECT_EQ(machine.observed()["power"]["registrations"], 1);

    machine.setLid(false);
    EXPECT_TRUE(pumpUntil([&] { return registered.lidShut == 1; }));
    machine.resume();
    // One wake-up brings two messages, the automatic resume and the resume from suspend, and the
    // tally adds them together.
    EXPECT_TRUE(pumpUntil([&] { return registered.resumes == 2; }));
    machine.setLid(true);
    EXPECT_TRUE(pumpUntil([&] { return registered.lidOpen == 2; }));
    // Both windows belong to this thread, so every pump above served the bystander too. Its zeros
    // mean that nothing was sent to it.
    EXPECT_EQ(bystander.lidShut + bystander.lidOpen + bystander.resumes, 0);

    EXPECT_TRUE(UnregisterPowerSettingNotification(lid));
    // The handle is used up by the first call, and a second one has to fail.
    EXPECT_FALSE(UnregisterPowerSettingNotification(lid));
    EXPECT_EQ(machine.observed()["power"]["registrations"], 0);
    machine.edit([](Json &m) {
        m["lid"] = "shut";
        m["resume"] = 2;
    });
    // Nothing should arrive, so the condition has to stay false for the whole wait. The test
    // always pays that time when it passes, hence two seconds instead of the usual ceiling.
    EXPECT_FALSE(pumpUntil([&] { return registered.lidShut == 2 || registered.resumes > 2; }, std::chrono::seconds(2)));
    DestroyWindow(window);
    DestroyWindow(other);
}
