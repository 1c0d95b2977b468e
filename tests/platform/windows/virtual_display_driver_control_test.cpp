// The server's control channel to the virtual display driver over simulated machines: the request
// bytes, the refusal of another protocol, control failures and a driver that is not there.
#include "tests/winshim/support/ScopedMachine.h"

#include "common/windows/VirtualDisplaySupport.h"
#include "server/platform/windows/VirtualDisplayDriver.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vymora;
using winshim::Json;

namespace {

const char interfacePath[] = "\\\\?\\ROOT#DISPLAY#0000#{c6a7f9b4-3e2d-4b18-9a5c-7d1e0f84b62a}";

std::string machineText(const Json &settings = Json::object(), bool present = true)
{
    Json device = {{"instanceId", "ROOT\\DISPLAY\\0000"},
                   {"present", present},
                   {"classGuid", "{4d36e968-e325-11ce-bfc1-08002be10318}"},
                   {"hardwareIds", Json::array({"Root\\VymoraIdd"})},
                   {"interfaces", Json::array({Json{{"class", "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}"},
                                                    {"path", interfacePath}}})}};
    Json machine = {{"monitors", ScopedMachine::panelMonitors()},
                    {"devices", Json::array({device})},
                    {"virtualDisplay", settings}};
    return machine.dump();
}

uint32_t u32At(const std::vector<uint8_t> &bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

} // namespace

TEST(VirtualDisplayDriverControl, SetModesRequestKeepsThirtyTwoModesAndAValidPreferredIndex)
{
    std::vector<ModeEntry> modes;
    for (uint32_t i = 0; i < 40; ++i)
        modes.push_back({1000 + i, 700 + i, false});
    const std::vector<uint8_t> request = setModesRequest(modes, 35);
    ASSERT_EQ(request.size(), 528u);
    EXPECT_EQ(u32At(request, 0), 2u);
    EXPECT_EQ(u32At(request, 4), 32u);
    EXPECT_EQ(u32At(request, 8), 0u);
    EXPECT_EQ(u32At(request, 12), 0u);
    EXPECT_EQ(u32At(request, 16 + 31 * 16), 1031u);
    EXPECT_EQ(u32At(request, 16 + 31 * 16 + 4), 731u);

    struct Case {
        int asked;
        uint32_t sent;
    } cases[] = {{0, 0}, {2, 2}, {3, 0}, {-1, 0}};
    const std::vector<ModeEntry> three = {{1920, 1080, false}, {1584, 1184, true}, {1280, 800, false}};
    for (const Case &c : cases)
        EXPECT_EQ(u32At(setModesRequest(three, c.asked), 8), c.sent) << c.asked;
    const std::vector<uint8_t> hidpi = setModesRequest(three, 1);
    EXPECT_EQ(u32At(hidpi, 4), 3u);
    const uint32_t slot[4] = {u32At(hidpi, 32), u32At(hidpi, 36), u32At(hidpi, 40), u32At(hidpi, 44)};
    EXPECT_EQ(std::vector<uint32_t>(slot, slot + 4), (std::vector<uint32_t>{3168, 2368, 60, 1}));
    EXPECT_EQ(u32At(hidpi, 16), 1920u);
    for (size_t offset = 16 + 3 * 16; offset < 528; offset += 4)
        ASSERT_EQ(u32At(hidpi, offset), 0u) << offset;
}

TEST(VirtualDisplayDriverControl, SetModesAttachesAndStatusReportsTheMonitorUntilDetached)
{
    ScopedMachine machine(machineText());
    VirtualDisplayDriver driver;
    ASSERT_TRUE(driver.open());
    EXPECT_FALSE(driver.setModes({}, 0));
    ASSERT_TRUE(driver.setModes({{1920, 1080, false}, {1280, 800, false}}, 1));
    DriverReply reply;
    ASSERT_TRUE(driver.status(reply));
    EXPECT_NE(reply.result(), 0u);
    EXPECT_EQ(reply.targetId(), 0x2400u);
    EXPECT_EQ(reply.adapter() & 0xFFFFFFFFu, 0x1DD0u);
    EXPECT_TRUE(driver.detach());
    ASSERT_TRUE(driver.status(reply));
    EXPECT_EQ(reply.result(), 0u);
    driver.close();
    EXPECT_FALSE(driver.isOpen());
    EXPECT_FALSE(driver.status(reply));
}

TEST(VirtualDisplayDriverControl, RefusalsAndFailuresEachWriteTheirLine)
{
    {
        ScopedMachine machine(machineText(Json{{"protocol", 1}}));
        VirtualDisplayDriver driver;
        ASSERT_TRUE(driver.open());
        DriverReply reply;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(driver.status(reply));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "virtual display driver speaks protocol 1, expected 2\n");
    }
    {
        ScopedMachine machine(machineText());
        VirtualDisplayDriver driver;
        ASSERT_TRUE(driver.open());
        machine.setFault("DeviceIoControl", Json{{"lastError", 31}, {"times", 1}});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(driver.setModes({{1920, 1080, false}}, 0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "virtual display ioctl 80002000 failed: 31\n");
    }
    {
        ScopedMachine machine(machineText(Json{{"refuseModes", true}}));
        VirtualDisplayDriver driver;
        ASSERT_TRUE(driver.open());
        EXPECT_FALSE(driver.setModes({{1920, 1080, false}}, 0));
    }
}

TEST(VirtualDisplayDriverControl, OpenNamesAMissingDriverAndAFailedOpen)
{
    {
        ScopedMachine machine(machineText(Json::object(), false));
        EXPECT_EQ(presentDriverInterface(), WString());
        VirtualDisplayDriver driver;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(driver.open());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "virtual display driver is not installed\n");
    }
    ScopedMachine machine(machineText());
    EXPECT_FALSE(presentDriverInterface().empty());
    machine.setFault("CreateFileW", Json{{"lastError", 5}, {"times", 1}});
    VirtualDisplayDriver driver;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(driver.open());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot open virtual display driver: 5\n");
    EXPECT_TRUE(driver.open());
}
