#pragma once
#include <cstdint>

namespace Vymora {

// The RFB pixel format, field by field as on the wire (16 bytes with the padding).
struct PixelFormat {
    uint8_t bitsPerPixel = 32;
    uint8_t depth = 24;
    uint8_t bigEndian = 0;
    uint8_t trueColour = 1;
    uint16_t redMax = 255;
    uint16_t greenMax = 255;
    uint16_t blueMax = 255;
    uint8_t redShift = 16;
    uint8_t greenShift = 8;
    uint8_t blueShift = 0;
    uint8_t padding[3] = {0, 0, 0};

    int bytesPerPixel() const { return bitsPerPixel / 8; }

    // The 16 wire bytes; the maxima are big-endian in both dialects.
    void toWire(uint8_t out[16]) const;
    static PixelFormat fromWire(const uint8_t in[16]);

    bool operator==(const PixelFormat &o) const;
    bool operator!=(const PixelFormat &o) const { return !(*this == o); }
};
static_assert(sizeof(PixelFormat) == 16, "PixelFormat mirrors the 16-byte wire structure");

// The server's own format: 32 bpp, depth 24, little-endian, true colour, shifts 16/8/0 (bytes B, G, R, X).
PixelFormat nativePixelFormat();
// A true-colour format of the given layout, padding zero.
PixelFormat trueColourFormat(int bits, int depth, int redMax, int greenMax, int blueMax, int redShift, int greenShift,
                             int blueShift, bool bigEndian = false);

} // namespace Vymora
