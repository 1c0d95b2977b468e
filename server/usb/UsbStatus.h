#pragma once
// What the accessory host publishes about the cable and the server forwards to the tray. A default
// record (stage disabled, fault none, no accessory yet) is what a server without USB reports.
#include <cstdint>
#include <string>

namespace Vymora {

struct UsbStatus {
    int32_t stage = 0; // a UsbStage
    int32_t fault = 0; // a UsbFault; none unless the stage is fault
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string device; // serial-number text of the last accessory that opened; may be empty
    std::string detail; // detail of the current fault
};

} // namespace Vymora
