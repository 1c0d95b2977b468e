#pragma once
#include "server/base/Image.h"
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"

#include <cstdint>

namespace Vymora {

// 32 bpp, little-endian, maxima 255, shifts 16/8/0 (bytes B, G, R, X). Depth and true colour aside.
bool isBgrxFormat(const PixelFormat &format);
// The same with shifts 0/8/16 (bytes R, G, B, X).
bool isRgbxFormat(const PixelFormat &format);
// A red maximum and green and blue maxima of 0: a client that wants gray levels.
bool isRedOnlyFormat(const PixelFormat &format);

// One "[enc] " line on standard error about a frame without a fast path: at most once per process for
// all labels beginning with "h", and once for all others.
void reportNoFastPath(const PixelFormat &format, const char *label);

// The generic sampler, for frames that are neither BGRX nor RGBX. A pixel is read in the byte order
// the translator wrote it: 32- and 16-bit values honour the format's big-endian flag; 24-bit values and
// red-only formats are always stored low byte first. A channel level is its value scaled to 0..255.
uint32_t readPixelValue(const uint8_t *pixel, const PixelFormat &format);
// Stores a pixel value in the same byte order as readPixelValue reads it.
void writePixelValue(uint8_t *pixel, const PixelFormat &format, uint32_t value);

// Gray levels (BT.601 weights; the red level alone for red-only formats) of the rect, rows back to back.
void sampleGrayRect(const Image &image, const Rect &rect, uint8_t *out);
// R, G, B triples of the rect (the red level three times for red-only formats), rows back to back.
void sampleRgbRect(const Image &image, const Rect &rect, uint8_t *out);

} // namespace Vymora
