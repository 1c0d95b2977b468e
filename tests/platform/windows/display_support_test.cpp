// The virtual display support value over simulated machines, and the display factory's refusals.
#include "tests/winshim/support/ScopedMachine.h"

#include "common/windows/VirtualDisplaySupport.h"
#include "server/platform/DisplayFactory.h"

#include <gtest/gtest.h>

using namespace Vymora;

namespace {

std::string driverDevice(bool present, int problem)
{
    return std::string(R"({"instanceId": "ROOT\\DISPLAY\\0000", "present": )") + (present ? "true" : "false") +
           R"(, "problem": )" + std::to_string(problem) +
           R"(, "interfaces": [{"class": "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}", "path": "\\\\?\\root#display#0000#{c6a7f9b4}"}]})";
}

std::string machine(const char *native, const std::string &devices, const std::string &faults = "{}")
{
    return std::string(R"({"nativeMachine": ")") + native + R"(", "devices": [)" + devices + R"(], "faults": )" +
           faults + "}";
}

} // namespace

TEST(VirtualDisplaySupport, ValueOverSimulatedMachines)
{
    const std::string healthy = driverDevice(true, 0);
    struct Case {
        const char *what;
        std::string machine;
        uint32_t build;
        int expected;
    } cases[] = {
        {"no driver", machine("x64", ""), 22631, 1},
        {"driver working", machine("x64", healthy), 22631, 0},
        {"first build with indirect displays", machine("x64", healthy), 10240, 0},
        {"build before it", machine("x64", healthy), 10239, 5},
        {"unreadable build", machine("x64", healthy), 0, 5},
        {"ARM64 PC", machine("arm64", healthy), 22631, 2},
        {"ARM PC", machine("arm", ""), 22631, 2},
        {"architecture query missing",
         machine("arm64", "", R"({"IsWow64Process2": {"missing": true}})"), 22631, 1},
        {"driver of an absent device", machine("x64", driverDevice(false, 0)), 22631, 0},
        {"device with a problem", machine("x64", driverDevice(true, 28)), 22631, 4},
        {"absent device with a problem", machine("x64", driverDevice(false, 10)), 22631, 4},
        {"failed size lookup counts as able",
         machine("x64", driverDevice(true, 28), R"({"CM_Get_Device_Interface_List_SizeW": {"result": 19}})"), 22631, 0},
        {"failed list lookup counts as able",
         machine("x64", driverDevice(true, 28), R"({"CM_Get_Device_Interface_ListW": {"result": 19}})"), 22631, 0},
        {"list grew once between the calls",
         machine("x64", driverDevice(true, 28), R"({"CM_Get_Device_Interface_ListW": {"result": 26, "times": 1}})"),
         22631, 4},
        {"list keeps growing",
         machine("x64", driverDevice(true, 28), R"({"CM_Get_Device_Interface_ListW": {"result": 26}})"), 22631, 0},
        {"instance id unreadable",
         machine("x64", driverDevice(true, 28), R"({"CM_Get_Device_Interface_PropertyW": {"result": 19}})"), 22631, 0},
        {"status unreadable",
         machine("x64", driverDevice(true, 28), R"({"CM_Get_DevNode_Status": {"result": 19}})"), 22631, 0},
    };
    for (const Case &c : cases) {
        ScopedMachine scoped(c.machine);
        EXPECT_EQ(virtualDisplaySupportAt(c.build), c.expected) << c.what;
    }
}

TEST(VirtualDisplaySupport, FactoryNamesTheReasonAndMakesNoManager)
{
    ScopedMachine scoped(machine("arm64", ""));
    testing::internal::CaptureStdout();
    EXPECT_EQ(createDisplay(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no virtual display: ARM PCs need a signed driver we cannot ship\n");
}
