// Reading and judging the properties of Windows' USB device nodes.
#include "server/usb/WindowsUsbNode.h"

#include <gtest/gtest.h>

using namespace Vymora;

namespace {

struct IdCase {
    const char *id;
    uint16_t vendorId;
    uint16_t productId;
    int interfaceNumber;
};

} // namespace

// Values start at 0xAAAA, 0xBBBB and 77 so that an untouched value shows.
TEST(WindowsUsbNode, ParseInstanceIdReadsWhatTheIdCarries)
{
    const IdCase cases[] = {
        {"USB\\VID_18D1&PID_2D01&MI_00\\SIM1", 0x18D1, 0x2D01, 0},
        {"usb\\vid_18d1&pid_2d01&mi_01\\7&2f3a", 0x18D1, 0x2D01, 1},
        {"USB\\VID_04E8&PID_6860\\R58M", 0x04E8, 0x6860, 77},
        {"USB\\ROOT_HUB30\\4&1", 0xAAAA, 0xBBBB, 77},
        {"USB\\PID_2D01", 0xAAAA, 0x2D01, 77},
        // Fewer than four characters after the key: not read.
        {"USB\\VID_18D", 0xAAAA, 0xBBBB, 77},
        // Digits are read up to the first that is not one.
        {"USB\\VID_1X&PID_&MI_0A", 0x0001, 0xBBBB, 10},
        {"USB\\VID_-001&PID_0x12", 0xAAAA, 0x0000, 77},
        {"", 0xAAAA, 0xBBBB, 77},
    };
    for (const IdCase &c : cases) {
        uint16_t vendorId = 0xAAAA, productId = 0xBBBB;
        int interfaceNumber = 77;
        parseInstanceId(c.id, vendorId, productId, interfaceNumber);
        EXPECT_EQ(vendorId, c.vendorId) << c.id;
        EXPECT_EQ(productId, c.productId) << c.id;
        EXPECT_EQ(interfaceNumber, c.interfaceNumber) << c.id;
    }
}

TEST(WindowsUsbNode, LibusbDriversAreKnownInAnyCase)
{
    for (const char *service : {"WinUSB", "winusb", "WINUSB", "libusbK", "LIBUSBK", "libusb0"})
        EXPECT_TRUE(isLibusbDriver(service)) << service;
    for (const char *service : {"", "usbccgp", "WUDFRd", "WinUSB ", "libusb", "libusb0_x86"})
        EXPECT_FALSE(isLibusbDriver(service)) << service;
}

TEST(WindowsUsbNode, ProblemNames)
{
    EXPECT_STREQ(deviceProblemName(0), "none");
    EXPECT_STREQ(deviceProblemName(1), "CM_PROB_NOT_CONFIGURED");
    EXPECT_STREQ(deviceProblemName(10), "CM_PROB_FAILED_START");
    EXPECT_STREQ(deviceProblemName(28), "CM_PROB_FAILED_INSTALL");
    EXPECT_STREQ(deviceProblemName(52), "CM_PROB_UNSIGNED_DRIVER");
    for (int unnamed : {-1, 4, 11, 29, 53, 1000})
        EXPECT_STREQ(deviceProblemName(unnamed), "CM_PROB_?") << unnamed;
}
