// The simulated virtual display driver: opened through its interface path, it takes a mode offer
// and puts its monitor into the display configuration (at once, after a delay, or never), reports
// its status, detaches, and plays drivers of another protocol or reply length; and a monitor the
// machine file puts there at start.
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"
#include "winshim/base/Utf.h"
#include "winshim/display/SimDesktop.h"
#include "winshim/machine/Machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using winshim::Json;

namespace {

// The codes step by four because a Windows control code keeps its transfer method in the low two
// bits. 0x80002008, which falls between them, is used below as a code the driver refuses.
constexpr DWORD setModesCode = 0x80002000u;
constexpr DWORD detachCode = 0x80002004u;
constexpr DWORD statusCode = 0x8000200Cu;
// The target id and adapter are what the simulated driver gives its monitor. The status reply
// carries the same two numbers, and driverPath matches on both.
constexpr uint32_t targetId = 0x2400;
constexpr uint32_t adapter = 0x1DD0;
const char interfacePath[] = "\\\\?\\ROOT#DISPLAY#0000#{c6a7f9b4-3e2d-4b18-9a5c-7d1e0f84b62a}";

// A machine with the panel and the driver installed on its device; members add driver settings.
std::string machineText(const Json &settings = Json::object(), int problem = 0)
{
    // The interface path here is the constant openDriver opens, so the two cannot drift apart. The
    // class GUID must stay equal to displayClass in the restart test, which finds the device
    // through it. A nonzero problem, such as 28, makes the open fail.
    Json machine = {{"monitors", ScopedMachine::panelMonitors()},
                    {"devices", Json::array({Json{{"instanceId", "ROOT\\DISPLAY\\0000"},
                                                  {"problem", problem},
                                                  {"classGuid", "{4d36e968-e325-11ce-bfc1-08002be10318}"},
                                                  {"hardwareIds", Json::array({"Root\\VymoraIdd"})},
                                                  {"interfaces", Json::array({Json{
                                                                     {"class", "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}"},
                                                                     {"path", interfacePath}}})}}})},
                    {"virtualDisplay", settings}};
    return machine.dump();
}

HANDLE openDriver()
{
    const WString path = winshim::toUtf16(interfacePath);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The four reply words stay 0 when fewer than 32 bytes come back, so a short reply reads as
// protocol 0 and result 0.
struct Reply {
    bool ok = false;
    DWORD error = 0;
    DWORD length = 0;
    uint32_t protocol = 0, result = 0, target = 0, luidLow = 0;
};

Reply control(HANDLE driver, DWORD code, const std::vector<uint8_t> &input = {}, DWORD room = 32)
{
    // The buffer is 8 bytes larger than the room the driver is told of, and is filled with 0xEE so
    // that bytes it did not write do not pass for zeros.
    std::vector<uint8_t> out(room + 8, 0xEE);
    Reply r;
    // With no OVERLAPPED the call completes before it returns, and the length pointer is then
    // required. The cast is there because the API takes its input as a non-const pointer.
    r.ok = DeviceIoControl(driver, code, input.empty() ? nullptr : const_cast<uint8_t *>(input.data()),
                           DWORD(input.size()), out.data(), room, &r.length, nullptr);
    r.error = r.ok ? 0 : GetLastError();
    // The words are decoded by length and not by success: a reply cut off with ERROR_MORE_DATA
    // still brings 32 bytes worth reading.
    if (r.length >= 32) {
        std::memcpy(&r.protocol, out.data(), 4);
        std::memcpy(&r.result, out.data() + 4, 4);
        std::memcpy(&r.target, out.data() + 20, 4);
        std::memcpy(&r.luidLow, out.data() + 24, 4);
    }
    return r;
}

std::vector<uint8_t> modesRequest(const std::vector<std::pair<uint32_t, uint32_t>> &modes, uint32_t preferred,
                                  uint32_t protocol = 2)
{
    // The request is a 16-byte head followed by 32 slots of 16 bytes: 16 + 32 * 16 = 528. The head
    // fills 12 bytes and leaves the last four zero. Callers must pass at most 32 modes, since
    // nothing here checks the count.
    std::vector<uint8_t> request(528, 0);
    const uint32_t head[3] = {protocol, uint32_t(modes.size()), preferred};
    std::memcpy(request.data(), head, sizeof head);
    for (size_t i = 0; i < modes.size(); ++i) {
        const uint32_t slot[4] = {modes[i].first, modes[i].second, 60, 1};
        // Slot i starts at 16 + 16 * i, so the seventh mode, index 6, lies at byte 112.
        std::memcpy(request.data() + 16 + 16 * i, slot, sizeof slot);
    }
    return request;
}

// Tests pick the preferred mode by zero-based index: 0 is 1024x768, 4 is 1920x1080 and 6 is
// 1584x1184. Index 7 is the first one out of range, so adding a mode changes what the failure test
// offers.
const std::vector<std::pair<uint32_t, uint32_t>> sevenModes = {{1024, 768}, {1280, 800}, {1440, 900}, {1600, 1200},
                                                                {1920, 1080}, {2560, 1600}, {1584, 1184}};

// The active path of the driver's monitor, or a path with target id 0.
struct Found {
    DISPLAYCONFIG_PATH_INFO path{};
    DISPLAYCONFIG_SOURCE_MODE source{};
};

Found driverPath()
{
    // The first call sizes the arrays and the query then writes back how many entries it filled,
    // which is the count the loop uses.
    UINT32 paths = 0, modes = 0;
    GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes);
    std::vector<DISPLAYCONFIG_PATH_INFO> p(paths);
    std::vector<DISPLAYCONFIG_MODE_INFO> m(modes);
    Found found;
    // A failed query looks the same as an absent monitor: both give target id 0. waitForPath just
    // tries again.
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &paths, p.data(), &modes, m.data(), nullptr) != ERROR_SUCCESS)
        return found;
    for (UINT32 i = 0; i < paths; ++i)
        if (p[i].targetInfo.id == targetId && p[i].targetInfo.adapterId.LowPart == adapter) {
            found.path = p[i];
            // The path holds no size itself; it gives an index into the mode array, where the
            // source's width, height and position are.
            found.source = m[p[i].sourceInfo.modeInfoIdx].sourceMode;
        }
    return found;
}

bool waitForPath(int milliseconds)
{
    // The steady clock keeps the limit right if the system time is changed. A monitor that appears
    // ends the wait within about 10 ms, while a wait expected to fail takes the whole time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (driverPath().path.targetInfo.id == targetId)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(VirtualDisplayDriver, SetModesAttachesTheMonitorAtItsPreferredModeAndDetachRemovesIt)
{
    ScopedMachine machine(machineText({{"framebuffer", "idd.raw"}}));
    HANDLE driver = openDriver();
    ASSERT_NE(driver, INVALID_HANDLE_VALUE) << GetLastError();
    Reply status = control(driver, statusCode);
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.protocol, 2u);
    EXPECT_EQ(status.result, 0u);

    // Index 6 prefers 1584x1184, which is neither the first nor the largest mode offered, so the
    // sizes checked below can only follow from the index.
    const Reply set = control(driver, setModesCode, modesRequest(sevenModes, 6));
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_EQ(set.length, 32u);
    EXPECT_EQ(set.protocol, 2u);
    EXPECT_NE(set.result, 0u);
    status = control(driver, statusCode);
    EXPECT_EQ(status.result, 1u);
    EXPECT_EQ(status.target, targetId);
    EXPECT_EQ(status.luidLow, adapter);

    const Found found = driverPath();
    ASSERT_EQ(found.path.targetInfo.id, targetId);
    EXPECT_EQ(found.path.targetInfo.outputTechnology, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL);
    EXPECT_EQ(found.source.width, 1584u);
    EXPECT_EQ(found.source.height, 1184u);
    // The monitor's source starts at x 1920 and not at the origin, so it extends the desktop
    // beside the panel.
    EXPECT_EQ(found.source.position.x, 1920);
    EXPECT_EQ(found.source.position.y, 0);
    DISPLAYCONFIG_TARGET_PREFERRED_MODE preferred{};
    // DisplayConfigGetDeviceInfo learns from the header which structure it is to fill, how large
    // it is and for which target, so all of it must be set before the call.
    preferred.header = {DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE, sizeof preferred, {adapter, 0}, targetId};
    ASSERT_EQ(DisplayConfigGetDeviceInfo(&preferred.header), ERROR_SUCCESS);
    EXPECT_EQ(preferred.width, 1584u);
    EXPECT_EQ(preferred.height, 1184u);
    const std::vector<winshim::SimMonitor> monitors = winshim::simMonitors();
    // Entry 0 is the panel and entry 1 the driver's monitor, which carries the framebuffer name
    // from the driver settings.
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[1].name, "\\\\.\\DISPLAY2");
    EXPECT_EQ(monitors[1].framebuffer, "idd.raw");

    // Offered again while attached, the monitor prefers the new mode and keeps its current one.
    EXPECT_TRUE(control(driver, setModesCode, modesRequest(sevenModes, 4)).ok);
    // The header still names the same target, so the packet can be asked again. Index 4 makes the
    // preferred width 1920, while the active source stays 1584 wide.
    ASSERT_EQ(DisplayConfigGetDeviceInfo(&preferred.header), ERROR_SUCCESS);
    EXPECT_EQ(preferred.width, 1920u);
    EXPECT_EQ(driverPath().source.width, 1584u);

    const Reply detached = control(driver, detachCode);
    ASSERT_TRUE(detached.ok);
    EXPECT_EQ(detached.result, 0u);
    // Id 0 is the default Found, meaning no active path matched the driver's target.
    EXPECT_EQ(driverPath().path.targetInfo.id, 0u);
    EXPECT_EQ(control(driver, statusCode).result, 0u);
    EXPECT_EQ(winshim::simMonitors().size(), 1u);
    EXPECT_TRUE(CloseHandle(driver));
}

TEST(VirtualDisplayDriver, TheMachinePlaysDriversThatAnswerOtherwise)
{
    struct Case {
        const char *name;
        Json settings;
        DWORD room;
        bool ok;
        DWORD error;
        DWORD length;
        uint32_t protocol;
        uint32_t result;
        bool attaches;
    };
    // The reply and the attachment are separate. With 16 bytes returned, control decodes nothing
    // and shows protocol 0, yet the monitor attaches. With 40 bytes for a room of 32, the call
    // fails with ERROR_MORE_DATA, still delivers 32 bytes with result 1, and the monitor attaches
    // too.
    const Case cases[] = {
        // A driver of another protocol does not take the offer of this one.
        {"protocol 1", {{"protocol", 1}}, 32, true, 0, 32, 1, 0, false},
        {"refuses modes", {{"refuseModes", true}}, 32, true, 0, 32, 2, 0, false},
        {"short reply", {{"replyLength", 16}}, 32, true, 0, 16, 0, 0, true},
        {"long reply", {{"replyLength", 40}}, 32, false, ERROR_MORE_DATA, 32, 2, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own machine, so a monitor attached in one round is not there in the
        // next.
        ScopedMachine machine(machineText(c.settings));
        HANDLE driver = openDriver();
        ASSERT_NE(driver, INVALID_HANDLE_VALUE);
        const Reply set = control(driver, setModesCode, modesRequest(sevenModes, 6), c.room);
        EXPECT_EQ(set.ok, c.ok);
        EXPECT_EQ(set.error, c.error);
        EXPECT_EQ(set.length, c.length);
        EXPECT_EQ(set.protocol, c.protocol);
        EXPECT_EQ(set.result, c.result);
        EXPECT_EQ(driverPath().path.targetInfo.id != 0, c.attaches);
        if (!c.attaches) {
            EXPECT_EQ(winshim::simMonitors().size(), 1u);
        }
        CloseHandle(driver);
    }
}

TEST(VirtualDisplayDriver, TheMonitorJoinsAfterTheMachinesDelayOrNever)
{
    {
        ScopedMachine machine(machineText({{"attachDelay", 300}}));
        HANDLE driver = openDriver();
        ASSERT_TRUE(control(driver, setModesCode, modesRequest(sevenModes, 0)).ok);
        // The status counts the monitor as attached as soon as the offer is taken, though its path
        // is still missing. The path check on the next line has to run within the 300 ms delay.
        EXPECT_EQ(control(driver, statusCode).result, 1u);
        EXPECT_EQ(driverPath().path.targetInfo.id, 0u);
        EXPECT_TRUE(waitForPath(3000));
        // Preferred index 0 gives 1024x768.
        EXPECT_EQ(driverPath().source.width, 1024u);
        CloseHandle(driver);
    }
    {
        ScopedMachine machine(machineText({{"attachDelay", -1}}));
        HANDLE driver = openDriver();
        ASSERT_TRUE(control(driver, setModesCode, modesRequest(sevenModes, 0)).ok);
        EXPECT_EQ(control(driver, statusCode).result, 1u);
        // A delay of -1 means the monitor does not join. The 400 ms outlast the 300 ms delay of
        // the case above, so a monitor that was merely late by that much would be seen.
        EXPECT_FALSE(waitForPath(400));
        CloseHandle(driver);
    }
}

TEST(VirtualDisplayDriver, AMonitorAttachedAtStartIsOnTheDesktopBesideThePanel)
{
    // The machine text stands in for the offer: one mode, preferred index 0, attached with no
    // delay. No set-modes request is sent in this test, yet the status further down answers 1.
    ScopedMachine machine(machineText({{"attached", true}, {"attachAt", 0}, {"modes", Json::array({Json::array({1584, 1184})})},
                                       {"preferred", 0}, {"framebuffer", "idd.raw"}}));
    const std::vector<winshim::SimMonitor> monitors = winshim::simMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[1].x, 1920);
    EXPECT_EQ(monitors[1].width, 1584);
    EXPECT_EQ(monitors[1].height, 1184);
    EXPECT_EQ(monitors[1].framebuffer, "idd.raw");
    HANDLE driver = openDriver();
    EXPECT_EQ(control(driver, statusCode).result, 1u);
    CloseHandle(driver);
}

TEST(VirtualDisplayDriver, RestartingOrRemovingTheDeviceTakesTheMonitorAway)
{
    const GUID displayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    for (const DI_FUNCTION function : {DIF_PROPERTYCHANGE, DIF_REMOVE}) {
        ScopedMachine machine(machineText());
        HANDLE driver = openDriver();
        ASSERT_TRUE(control(driver, setModesCode, modesRequest(sevenModes, 6)).ok);
        ASSERT_NE(driverPath().path.targetInfo.id, 0u);
        HDEVINFO set = SetupDiGetClassDevsW(&displayClass, nullptr, nullptr, DIGCF_PRESENT);
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, u"ROOT\\DISPLAY\\0000", nullptr, 0, &data));
        // The same property-change parameters are set in both rounds; what differs is the function
        // handed to the class installer.
        SP_PROPCHANGE_PARAMS params{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE,
                                    DICS_FLAG_CONFIGSPECIFIC, 0};
        ASSERT_TRUE(SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader, sizeof params));
        ASSERT_TRUE(SetupDiCallClassInstaller(function, set, &data));
        SetupDiDestroyDeviceInfoList(set);
        EXPECT_EQ(driverPath().path.targetInfo.id, 0u);
        // The handle was opened before the device changed. After a restart it still answers, with
        // result 0. After a removal the call fails, and the result is 0 because no reply was
        // decoded.
        const Reply status = control(driver, statusCode);
        EXPECT_EQ(status.ok, function == DIF_PROPERTYCHANGE);
        EXPECT_EQ(status.result, 0u);
        EXPECT_EQ(status.error, function == DIF_REMOVE ? ERROR_DEVICE_NOT_CONNECTED : 0u);
        CloseHandle(driver);
    }
}

TEST(VirtualDisplayDriver, OpeningAndControlFailuresComeAsWindowsGivesThem)
{
    {
        // Problem 28 keeps the interface from being opened, although the machine still lists its
        // path. The inner block ends this machine before the next one is made.
        ScopedMachine machine(machineText(Json::object(), 28));
        EXPECT_EQ(openDriver(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    ScopedMachine machine(machineText());
    // With times 1 the fault is used up by the first open, so the second open reaches the driver.
    machine.setFault("CreateFileW", Json{{"lastError", 5}, {"times", 1}});
    EXPECT_EQ(openDriver(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 5u);
    HANDLE driver = openDriver();
    ASSERT_NE(driver, INVALID_HANDLE_VALUE);
    machine.setFault("DeviceIoControl", Json{{"lastError", 31}, {"times", 1}});
    EXPECT_EQ(control(driver, setModesCode, modesRequest(sevenModes, 6)).error, 31u);
    // Seven modes have indexes 0 to 6, so a preferred index of 7 is refused.
    EXPECT_EQ(control(driver, setModesCode, modesRequest(sevenModes, 7)).error, DWORD(ERROR_INVALID_PARAMETER));
    // Sixteen bytes are a head without slots, short of the 528 that modesRequest builds.
    EXPECT_EQ(control(driver, setModesCode, std::vector<uint8_t>(16, 0)).error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(control(driver, 0x80002008u).error, ERROR_INVALID_FUNCTION);
    // None of the refused offers may have attached the monitor.
    EXPECT_EQ(driverPath().path.targetInfo.id, 0u);
    CloseHandle(driver);
    EXPECT_EQ(control(driver, statusCode).error, DWORD(ERROR_INVALID_HANDLE));
}
