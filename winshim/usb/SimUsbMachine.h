#pragma once
// The USB devices of the machine file, and one device read from its JSON form:
// {"bus": 1, "ports": [4, 2], "vendorId": 6353, "productId": 11521, "bcdUSB": 512,
//  "class": [0, 0, 0], "manufacturer": "...", "product": "...", "serial": "...",
//  "openError": 0, "claimError": 0, "openErrorMs": 0, "claimErrorMs": 0,
//  "rawIoSupport": 0, "rawIoSetResult": 0, "rawIoMaxSize": 0,
//  "aoa": {"version": 2, "refuseString": -1, "refuseStart": false, "returnAfterMs": 500,
//          "returnProduct": 11521, "returnSerial": "...", "returnEndpoints": [129, 1]},
//  "configurations": [{"value": 1, "interfaces": [{"altSettings": [{"class": [255, 66, 1],
//      "endpoints": [{"address": 129, "attributes": 2, "maxPacketSize": 512}]}]}]}]}
#include "winshim/usb/SimUsbControl.h"

#include <string>
#include <vector>

namespace winshim {

// One device of the machine file, with the text it was read from, by which a later look tells whether
// this device's description changed.
struct MachineUsbDevice {
    SimUsbDevice device;
    std::string text;
};

// The devices under the machine's member "usb", and the text they were read from, so that a caller
// can tell whether anything changed.
std::vector<MachineUsbDevice> machineUsbDevices(std::string &text);

} // namespace winshim
