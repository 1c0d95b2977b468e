#pragma once
#include "server/base/PixelFormat.h"

#include <cstdint>

namespace Vymora {

// Shifts by amounts a client chose. A shift by the operand's width or more gives 0 instead of
// undefined behaviour, so a channel placed outside the word simply vanishes.
inline uint32_t shiftLeft(uint32_t value, unsigned shift) { return shift < 32 ? value << shift : 0; }
inline uint32_t shiftRight(uint32_t value, unsigned shift) { return shift < 32 ? value >> shift : 0; }

// Bits a channel maximum needs: the smallest n with 2^n > max (0 for 0, 3 for 7, 8 for 255).
int channelBits(uint32_t max);

// The pixel format -Q forces on a client: 15-bit colour in 16 bits per pixel for mode 1, 6-bit colour
// in 8 for any other.
PixelFormat forcedClientFormat(int mode);

// Whether a client pixel format keeps every channel inside its pixel: true unless the format is true
// colour and a channel with a non-zero maximum has a shift that, together with the maximum's bit
// length, passes the bits per pixel. A one-byte red-only format is always fine: its gray level fills
// the whole byte and its red shift is never used.
bool pixelFormatFits(const PixelFormat &format);

// The OR of each channel's maximum shifted into place (channels outside 32 bits drop out).
uint32_t channelMask(const PixelFormat &format);

// The channel mask as it applies to a pixel read from the image's bytes into the low bytes of a
// little-endian value: the mask of the Hextile and ZRLE tile values. Four-byte pixels keep their
// fourth byte, which no channel of a 32-bit format uses.
uint32_t storedValueMask(const PixelFormat &format);

} // namespace Vymora
