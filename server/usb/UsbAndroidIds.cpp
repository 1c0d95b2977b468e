/*
 * Classifies USB ids by exact vendor and product comparisons, without touching the device.
 */
#include "server/usb/UsbAndroidIds.h"

#include <algorithm>
#include <iterator>

namespace Vymora {

namespace {

constexpr uint16_t googleVendor = 0x18D1;

const uint16_t androidVendors[] = {0x0E8D, 0x18D1, 0x04E8, 0x12D1, 0x0502, 0x0FCE,
                                   0x22B8, 0x1004, 0x2A70, 0x054C, 0x2717, 0x0BB4};

} // namespace

bool usbIsAccessoryMode(uint16_t vendorId, uint16_t productId)
{
    // Both bounds count: 0x2D03 passes, 0x2D04 is left to usbIsAudioOnlyAccessory.
    return vendorId == googleVendor && productId >= 0x2D00 && productId <= 0x2D03;
}

bool usbIsAudioOnlyAccessory(uint16_t vendorId, uint16_t productId)
{
    return vendorId == googleVendor && (productId == 0x2D04 || productId == 0x2D05);
}

bool usbIsAndroidVendor(uint16_t vendorId)
{
    // The table holds 0x18D1 too, so accessory ids also match; callers must check the product
    // separately.
    return std::find(std::begin(androidVendors), std::end(androidVendors), vendorId) != std::end(androidVendors);
}

} // namespace Vymora
