#pragma once
// What the accessory host found on the accessory interface.
#include <cstdint>

namespace Vymora {

struct UsbPipeEndpoints {
    uint8_t inEndpoint = 0;    // address, bit 7 set
    uint8_t outEndpoint = 0;
    int interfaceNumber = -1;  // the claimed interface; -1 for none
    uint16_t inPacketSize = 0; // the IN endpoint's maximum packet size; 0 is taken as 512
};

} // namespace Vymora
