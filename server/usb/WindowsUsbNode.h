#pragma once
// One Windows device node of the USB enumerator, as the probe and the accessory host's fault details
// describe it, with the helpers that read and judge its properties.
#include <cstdint>
#include <string>
#include <vector>

namespace Vymora {

struct WindowsUsbNode {
    std::string instanceId;  // UTF-8
    std::string description; // may be empty
    std::string service;     // the bound driver; empty when none is bound
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    uint16_t vendorId = 0;   // 0 when the instance id carries none
    uint16_t productId = 0;
    int interfaceNumber = -1; // the "MI_" number; -1 for the whole device
    bool hasProblem = false;
    int problem = 0;
};

// Reads "VID_xxxx", "PID_xxxx" and "MI_xx" from an instance id, in either case; a value the id does
// not carry is left as it was.
void parseInstanceId(const std::string &id, uint16_t &vendorId, uint16_t &productId, int &interfaceNumber);

// True for the drivers libusb opens a device through: WinUSB, libusbK and libusb0, in any case.
bool isLibusbDriver(const std::string &service);

// The name of a device-node problem number, "CM_PROB_?" for one without a name here.
const char *deviceProblemName(int problem);

// The present device nodes of Windows' USB enumerator, in its order; empty when Windows will not list
// them. A property Windows will not give is left empty, a node whose status it will not give has no
// problem.
std::vector<WindowsUsbNode> enumerateUsbNodes();

// One line on why Windows may keep libusb from the device's interface (-1: the whole device): the
// node, its driver or the lack of one, and its problem. An interface without a node of its own is
// described by the whole device's node.
std::string diagnoseWindowsNode(uint16_t vendorId, uint16_t productId, int interfaceNumber);

} // namespace Vymora
