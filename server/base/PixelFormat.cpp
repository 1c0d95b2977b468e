/*
 * Compares pixel formats, converts them to and from their 16 wire bytes, and builds the native
 * format or a given true-colour one.
 */
#include "server/base/PixelFormat.h"

#include <cstring>

namespace Vymora {

bool PixelFormat::operator==(const PixelFormat &o) const
{
    // Padding is left out, so formats that differ only there are equal.
    return bitsPerPixel == o.bitsPerPixel && depth == o.depth && bigEndian == o.bigEndian
        && trueColour == o.trueColour && redMax == o.redMax && greenMax == o.greenMax
        && blueMax == o.blueMax && redShift == o.redShift && greenShift == o.greenShift
        && blueShift == o.blueShift;
}

void PixelFormat::toWire(uint8_t out[16]) const
{
    out[0] = bitsPerPixel;
    out[1] = depth;
    out[2] = bigEndian;
    out[3] = trueColour;
    // High byte first whatever bigEndian says, as that flag describes the pixels: a maximum of
    // 1023 becomes 3, 255.
    out[4] = uint8_t(redMax >> 8);
    out[5] = uint8_t(redMax);
    out[6] = uint8_t(greenMax >> 8);
    out[7] = uint8_t(greenMax);
    out[8] = uint8_t(blueMax >> 8);
    out[9] = uint8_t(blueMax);
    out[10] = redShift;
    out[11] = greenShift;
    out[12] = blueShift;
    // Carried along so that fromWire followed by toWire gives back the same 16 bytes.
    std::memcpy(out + 13, padding, 3);
}

// Takes the bytes as they come, with no range checks: bitsPerPixel may be 0 or no multiple of 8
// afterwards.
PixelFormat PixelFormat::fromWire(const uint8_t in[16])
{
    PixelFormat f;
    f.bitsPerPixel = in[0];
    f.depth = in[1];
    f.bigEndian = in[2];
    f.trueColour = in[3];
    f.redMax = uint16_t((in[4] << 8) | in[5]);
    f.greenMax = uint16_t((in[6] << 8) | in[7]);
    f.blueMax = uint16_t((in[8] << 8) | in[9]);
    f.redShift = in[10];
    f.greenShift = in[11];
    f.blueShift = in[12];
    std::memcpy(f.padding, in + 13, 3);
    return f;
}

PixelFormat nativePixelFormat()
{
    // The member defaults are the native format, so changing them changes what this returns.
    return PixelFormat{};
}

PixelFormat trueColourFormat(int bits, int depth, int redMax, int greenMax, int blueMax, int redShift, int greenShift,
                             int blueShift, bool bigEndian)
{
    PixelFormat f;
    // Arguments are narrowed to their fields: only the low 8 bits are kept here, and the low 16 of
    // each maximum.
    f.bitsPerPixel = uint8_t(bits);
    f.depth = uint8_t(depth);
    f.bigEndian = bigEndian;
    f.trueColour = 1;
    f.redMax = uint16_t(redMax);
    f.greenMax = uint16_t(greenMax);
    f.blueMax = uint16_t(blueMax);
    f.redShift = uint8_t(redShift);
    f.greenShift = uint8_t(greenShift);
    f.blueShift = uint8_t(blueShift);
    return f;
}

} // namespace Vymora
