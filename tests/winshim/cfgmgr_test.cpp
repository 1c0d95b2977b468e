// The device tree's registry properties: the driver key of a device a driver package is bound to.
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

namespace {

const char twoDevices[] = R"({"devices": [
    {"instanceId": "ROOT\\DISPLAY\\0000", "driverKey": "{4d36e968-e325-11ce-bfc1-08002be10318}\\0003"},
    {"instanceId": "ROOT\\DISPLAY\\0001"}]})";

} // namespace

TEST(DevNodeRegistryProperty, TheDriverKeyOfABoundDevice)
{
    ScopedMachine machine(twoDevices);
    const WString key = VY_W("{4d36e968-e325-11ce-bfc1-08002be10318}\\0003");
    const ULONG needed = ULONG((key.size() + 1) * sizeof(WCHAR));
    WCHAR buffer[64] = {};
    ULONG type = 0;
    ULONG length = sizeof buffer;
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(1, CM_DRP_DRIVER, &type, buffer, &length, 0), CR_SUCCESS);
    EXPECT_EQ(WString(buffer), key);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(type, REG_SZ);

    length = needed - 1;
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(1, CM_DRP_DRIVER, nullptr, buffer, &length, 0), CR_BUFFER_SMALL);
    EXPECT_EQ(length, needed);
    length = 0;
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(1, CM_DRP_DRIVER, nullptr, nullptr, &length, 0), CR_BUFFER_SMALL);
    EXPECT_EQ(length, needed);

    length = sizeof buffer;
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(2, CM_DRP_DRIVER, nullptr, buffer, &length, 0), CR_NO_SUCH_VALUE)
        << "no package bound";
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(1, 1, nullptr, buffer, &length, 0), CR_NO_SUCH_VALUE)
        << "another property";
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(3, CM_DRP_DRIVER, nullptr, buffer, &length, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(0, CM_DRP_DRIVER, nullptr, buffer, &length, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(1, CM_DRP_DRIVER, nullptr, buffer, nullptr, 0), CR_INVALID_POINTER);

    machine.setFault("CM_Get_DevNode_Registry_PropertyW", {{"result", 19}, {"times", 1}});
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(1, CM_DRP_DRIVER, nullptr, buffer, &length, 0), CR_FAILURE);
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(1, CM_DRP_DRIVER, nullptr, buffer, &length, 0), CR_SUCCESS);
}
