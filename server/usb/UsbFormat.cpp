/*
 * Builds log text for USB ids and raw bytes in memory, without writing to the log itself.
 */
#include "server/usb/UsbFormat.h"

#include <algorithm>
#include <cstdio>

namespace Vymora {

std::string usbVidPid(uint16_t vendorId, uint16_t productId)
{
    // Two six-character numbers, the colon and the terminator take 14 of the 16.
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X:0x%04X", unsigned(vendorId), unsigned(productId));
    return text;
}

std::string usbHexDump(const uint8_t *data, size_t length, size_t maximum)
{
    if (!data || length == 0)
        return "<empty>";
    static const char digits[] = "0123456789ABCDEF";
    const size_t shown = std::min(length, maximum);
    std::string text;
    // Three characters a byte, plus room for the note that the dump was cut.
    text.reserve(shown * 3 + 24);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += ' ';
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    if (shown < length)
        text += " ... (" + std::to_string(length) + " bytes)";
    return text;
}

} // namespace Vymora
