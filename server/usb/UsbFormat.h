#pragma once
// Small formatters of the USB log.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vymora {

// "0x18D1:0x2D01": upper-case digits, lower-case x.
std::string usbVidPid(uint16_t vendorId, uint16_t productId);

// The first maximum bytes as "0A FF ...", with " ... (<length> bytes)" when cut; "<empty>" for nothing.
std::string usbHexDump(const uint8_t *data, size_t length, size_t maximum);

} // namespace Vymora
