/*
 * Converts rows of pixels to 8-bit BGRA, choosing the path by format number. Half-float pixels go
 * through a table of 65536 bytes built on first use, RGBA pixels are reordered, and other formats
 * are copied as 4-byte pixels.
 */
#include "winshim/dxgi/DesktopBgra.h"

#include <array>
#include <cmath>
#include <cstring>

namespace winshim {

namespace {

// Subnormals are mantissa * 2^-24; normal values restore the hidden bit, so 0x3800 has exponent 14
// and gives 1024 * 2^-11 = 0.5, which srgbByte turns into 188.
float floatOfHalf(uint16_t half)
{
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    float value;
    if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else if (exponent == 0x1F)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return (half & 0x8000) ? -value : value;
}

// Linear light in [0, 1] to an sRGB-encoded byte; anything not above 0 (NaN included) is 0.
uint8_t srgbByte(float linear)
{
    // Written as a negated comparison because NaN fails every ordering test and must end here,
    // before pow and lround.
    if (!(linear > 0.0f))
        return 0;
    if (linear >= 1.0f)
        return 255;
    const float encoded = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return uint8_t(std::lround(encoded * 255.0f));
}

// Every half's byte, worked out once: a large half-float desktop is converted on every frame.
const std::array<uint8_t, 65536> &halfBytes()
{
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> bytes{};
        for (size_t h = 0; h < bytes.size(); ++h)
            bytes[h] = srgbByte(floatOfHalf(uint16_t(h)));
        return bytes;
    }();
    return table;
}

} // namespace

void toDesktopBgra(int format, const uint8_t *from, uint8_t *to, size_t count)
{
    if (format == 10) {
        const std::array<uint8_t, 65536> &bytes = halfBytes();
        for (size_t i = 0; i < count; ++i, from += 8, to += 4) {
            uint16_t channels[3];
            // The source pixel is 8 bytes, of which the first 6 are read; its alpha is ignored.
            std::memcpy(channels, from, sizeof channels);
            to[0] = bytes[channels[2]];
            to[1] = bytes[channels[1]];
            to[2] = bytes[channels[0]];
            to[3] = 255;
        }
        return;
    }
    if (format == 28 || format == 29) {
        for (size_t i = 0; i < count; ++i, from += 4, to += 4) {
            // The buffers must not overlap here: to[0] is written before from[0] is read.
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
        return;
    }
    std::memmove(to, from, count * 4);
}

} // namespace winshim
