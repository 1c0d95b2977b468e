// Reading and judging the properties of Windows' USB device nodes, and the one-line diagnosis of a
// device's node over the simulated bus's device tree.
#include "server/usb/WindowsUsbNode.h"

#include "usb/support/SimBus.h"
#include "winshim/support/ScopedMachine.h"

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

namespace {

const char tabletInterface[] = "USB\\VID_18D1&PID_2D01&MI_00\\SIM1";

// A machine with a display device of its own in the tree, and the tablet (serial "SIM1") on the bus.
class WindowsUsbNodes : public testing::Test {
protected:
    WindowsUsbNodes()
        : machine_(R"({"devices": [{"instanceId": "ROOT\\DISPLAY\\0000", "hardwareIds": ["Root\\VymoraIdd"]}]})")
    {
        winshim::simUsbPlug(accessoryDevice(2, {3, 1}, "SIM1"));
    }

    // Puts an entry for the node into the tree, as a test changes what Windows shows of it.
    void setNode(winshim::Json node)
    {
        machine_.edit([&](winshim::Json &machine) { machine["devices"].push_back(std::move(node)); });
    }

    ScopedMachine machine_;
    SimBus bus_;
};

} // namespace

TEST_F(WindowsUsbNodes, EnumerationListsTheBusDevicesNodes)
{
    winshim::SimUsbDevice mouse;
    mouse.bus = 1;
    mouse.ports = {2};
    mouse.vendorId = 0x046D;
    mouse.productId = 0xC52B;
    mouse.configurations = {winshim::SimUsbConfiguration{1, {winshim::SimUsbInterface{{{0x03, 0x01, 0x02, {}}}}}}};
    winshim::simUsbPlug(mouse);
    const std::vector<WindowsUsbNode> nodes = enumerateUsbNodes();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].instanceId, "USB\\VID_046D&PID_C52B\\5&1&2");
    EXPECT_EQ(nodes[0].interfaceNumber, -1);
    EXPECT_EQ(nodes[0].service, "usbccgp");
    EXPECT_EQ(nodes[1].instanceId, "USB\\VID_046D&PID_C52B&MI_00\\5&1&2");
    EXPECT_EQ(nodes[1].service, "HidUsb");
    EXPECT_EQ(nodes[1].description, "USB Input Device");
    const WindowsUsbNode &tablet = nodes[3];
    EXPECT_EQ(tablet.instanceId, tabletInterface);
    EXPECT_EQ(tablet.vendorId, 0x18D1);
    EXPECT_EQ(tablet.productId, 0x2D01);
    EXPECT_EQ(tablet.interfaceNumber, 0);
    EXPECT_EQ(tablet.service, "WinUSB");
    EXPECT_EQ(tablet.hardwareIds, std::vector<std::string>{"USB\\VID_18D1&PID_2D01&MI_00"});
    EXPECT_EQ(tablet.compatibleIds, (std::vector<std::string>{"USB\\Class_FF&SubClass_FF&Prot_00",
                                                              "USB\\Class_FF&SubClass_FF", "USB\\Class_FF"}));
    EXPECT_FALSE(tablet.hasProblem);
    // A pulled-out device leaves no present node, even one the tree holds an entry for.
    setNode({{"instanceId", "USB\\VID_046D&PID_C52B\\5&1&2"}, {"service", "HidUsb"}});
    winshim::simUsbUnplug("1-2");
    EXPECT_EQ(enumerateUsbNodes().size(), 2u);
}

TEST_F(WindowsUsbNodes, EnumerationFailureGivesNoNodes)
{
    machine_.setFault("SetupDiGetClassDevsW", {{"lastError", 5}});
    EXPECT_TRUE(enumerateUsbNodes().empty());
    EXPECT_EQ(diagnoseWindowsNode(0x18D1, 0x2D01, 0), "Windows has no device node for this interface");
}

TEST_F(WindowsUsbNodes, DiagnosisNamesTheNodeAndItsDriver)
{
    struct Case {
        winshim::Json node; // the tree's entry for the tablet's interface node; null for none
        const char *diagnosis;
    };
    const Case cases[] = {
        {nullptr, "\"WinUsb Device\" USB\\VID_18D1&PID_2D01&MI_00\\SIM1 is bound to WinUSB"},
        {{{"service", "libusbK"}, {"description", ""}}, "USB\\VID_18D1&PID_2D01&MI_00\\SIM1 is bound to libusbK"},
        {{{"service", "WUDFRd"}, {"description", "ZT-4"}},
         "\"ZT-4\" USB\\VID_18D1&PID_2D01&MI_00\\SIM1 is bound to WUDFRd, which libusb cannot open through"},
        {{{"service", ""}, {"compatibleIds", {"USB\\Class_FF&SubClass_FF&Prot_00", "USB\\Class_FF"}}, {"problem", 28}},
         "\"WinUsb Device\" USB\\VID_18D1&PID_2D01&MI_00\\SIM1 has NO driver bound (compatible IDs: "
         "USB\\Class_FF&SubClass_FF&Prot_00 USB\\Class_FF); problem CM_PROB_FAILED_INSTALL"},
        {{{"service", ""}, {"compatibleIds", winshim::Json::array()}},
         "\"WinUsb Device\" USB\\VID_18D1&PID_2D01&MI_00\\SIM1 has NO driver bound"},
        {{{"problem", 43}},
         "\"WinUsb Device\" USB\\VID_18D1&PID_2D01&MI_00\\SIM1 is bound to WinUSB; problem CM_PROB_?"},
    };
    for (const Case &c : cases) {
        ScopedMachine machine;
        if (!c.node.is_null()) {
            winshim::Json node = c.node;
            node["instanceId"] = "usb\\vid_18d1&pid_2d01&mi_00\\sim1";
            machine.edit([&](winshim::Json &m) { m["devices"] = winshim::Json::array({node}); });
        }
        EXPECT_EQ(diagnoseWindowsNode(0x18D1, 0x2D01, 0), c.diagnosis) << c.node.dump();
    }
}

TEST_F(WindowsUsbNodes, DiagnosisFallsBackToTheWholeDevice)
{
    const char whole[] = "\"USB Composite Device\" USB\\VID_18D1&PID_2D01\\SIM1 is bound to usbccgp, which "
                         "libusb cannot open through";
    EXPECT_EQ(diagnoseWindowsNode(0x18D1, 0x2D01, -1), whole);
    EXPECT_EQ(diagnoseWindowsNode(0x18D1, 0x2D01, 1), whole);
    EXPECT_EQ(diagnoseWindowsNode(0x18D1, 0x2D00, 0), "Windows has no device node for this interface");
    EXPECT_EQ(diagnoseWindowsNode(0x18D1, 0x2D00, -1), "Windows has no device node for this interface");
}
