/*
 * Does the arithmetic on a client's channel maxima and shifts: whether each channel stays inside
 * its pixel, and which bits of a pixel carry colour, first as a plain mask and then in the byte
 * order the pixel is stored in.
 */
#include "server/encoders/FormatRules.h"

#include "server/base/Portability.h"

namespace Vymora {

int channelBits(uint32_t max)
{
    int n = 0;
    // The bound on n keeps the shift below 32, where it would be undefined; 0xFFFFFFFF gives 32.
    while (n < 32 && (max >> n) != 0)
        ++n;
    return n;
}

PixelFormat forcedClientFormat(int mode)
{
    if (mode == 1)
        return trueColourFormat(16, 15, 31, 31, 31, 10, 5, 0);
    return trueColourFormat(8, 6, 3, 3, 3, 4, 2, 0);
}

static bool channelFits(uint32_t max, unsigned shift, unsigned bitsPerPixel)
{
    // Maximum 31 at shift 11 needs 16 bits and fits a 16-bit pixel; at shift 12 it needs 17 and
    // does not.
    return max == 0 || shift + unsigned(channelBits(max)) <= bitsPerPixel;
}

bool pixelFormatFits(const PixelFormat &format)
{
    if (!format.trueColour)
        return true;
    const bool redOnly = format.redMax != 0 && format.greenMax == 0 && format.blueMax == 0;
    if (redOnly && format.bitsPerPixel == 8)
        return true;
    return channelFits(format.redMax, format.redShift, format.bitsPerPixel)
        && channelFits(format.greenMax, format.greenShift, format.bitsPerPixel)
        && channelFits(format.blueMax, format.blueShift, format.bitsPerPixel);
}

uint32_t channelMask(const PixelFormat &format)
{
    return shiftLeft(format.redMax, format.redShift) | shiftLeft(format.greenMax, format.greenShift)
        | shiftLeft(format.blueMax, format.blueShift);
}

uint32_t storedValueMask(const PixelFormat &format)
{
    const uint32_t m = channelMask(format);
    switch (format.bytesPerPixel()) {
    case 1:
        return m & 0xFFu;
    case 2: {
        const uint32_t m16 = m & 0xFFFFu;
        // Red 31 at shift 10 is 0x7C00, which big-endian storage turns into 0x007C.
        return format.bigEndian ? ((m16 >> 8) | (m16 << 8)) & 0xFFFFu : m16;
    }
    case 3:
        return m & 0xFFFFFFu;
    default:
        return format.bigEndian ? byteSwap32(m | 0xFF000000u) : (m | 0xFF000000u);
    }
}

} // namespace Vymora
