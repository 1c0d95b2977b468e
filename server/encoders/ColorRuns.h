#pragma once
#include "server/base/PixelFormat.h"

#include <cstddef>
#include <cstdint>

namespace Vymora {

// Whole-run conversions of the translator's fast paths. Every source pixel is four bytes B, G, R, X;
// count is in pixels; source and target never overlap.

// Three bytes per pixel: R, G, B.
void packRgb24(const uint8_t *bgrx, uint8_t *out, size_t count);
// Three bytes per pixel: B, G, R.
void packBgr24(const uint8_t *bgrx, uint8_t *out, size_t count);
// Three bytes per pixel: R >> 2, G >> 2, B >> 2 (6 bits per channel).
void packRgb18(const uint8_t *bgrx, uint8_t *out, size_t count);
// 16-bit 5-6-5 (shifts 11/5/0), low byte first; channels keep their top bits.
void pack565(const uint8_t *bgrx, uint8_t *out, size_t count);
// 16-bit 5-5-5 (shifts 10/5/0), low byte first; channels keep their top bits.
void pack555(const uint8_t *bgrx, uint8_t *out, size_t count);
// One byte per pixel in an 8-bit true-colour target: each channel keeps its top bits.
void packTopBits8(const uint8_t *bgrx, uint8_t *out, size_t count, const PixelFormat &target);
// One byte per pixel, ordered-dithered with the 4 x 4 Bayer matrix. x and y are the image
// position of the first pixel; the run lies on one row.
void ditherTopBits8(const uint8_t *bgrx, uint8_t *out, size_t count, int32_t x, int32_t y,
                    const PixelFormat &target);
// One dithered pixel, for callers that walk pixels one by one.
uint8_t ditherPixel8(uint8_t b, uint8_t g, uint8_t r, int32_t x, int32_t y, const PixelFormat &target);

} // namespace Vymora
