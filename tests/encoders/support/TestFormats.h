#pragma once
#include "server/base/Image.h"
#include "server/base/PixelFormat.h"

#include <cstdint>
#include <vector>

namespace Vymora::Test {

PixelFormat makeFormat(int bits, int depth, bool bigEndian, int rMax, int gMax, int bMax, int rShift,
                       int gShift, int bShift);

// Client formats that real clients ask for.
PixelFormat rgbx32();          // bytes R, G, B, X
PixelFormat depth24BigEndian(); // 0x00RRGGBB stored big-endian in 32 bits
PixelFormat rgb565(bool bigEndian);
PixelFormat rgb555();
PixelFormat bgr332();          // red in the low bits: shifts 0/3/6, maxima 7/7/3
PixelFormat rgb222();          // shifts 4/2/0
PixelFormat redOnly8();

// A native image filled with a desktop-like pattern: flat areas, a gradient and speckled "text".
Image patternImage(int32_t width, int32_t height);

// Native image of one colour (B, G, R bytes; X = 0).
Image solidImage(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b);

// Reads pixel (x, y) of an image as a value in its own format (byte order applied).
uint32_t pixelValue(const Image &image, int32_t x, int32_t y);

} // namespace Vymora::Test
