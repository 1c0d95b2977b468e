#pragma once
// Which USB ids mean an Android device: Google's accessory-mode products, its audio-only accessory
// products (never usable as an accessory), and the vendors whose devices in normal mode may be asked
// to switch into accessory mode.
#include <cstdint>

namespace Vymora {

// 0x18D1 with 0x2D00 to 0x2D03.
bool usbIsAccessoryMode(uint16_t vendorId, uint16_t productId);
// 0x18D1 with 0x2D04 or 0x2D05.
bool usbIsAudioOnlyAccessory(uint16_t vendorId, uint16_t productId);
// A vendor of the table of Android phone and tablet makers.
bool usbIsAndroidVendor(uint16_t vendorId);

} // namespace Vymora
