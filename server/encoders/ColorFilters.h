#pragma once
#include "server/base/Image.h"
#include "server/base/Rect.h"

#include <cstdint>

namespace Vymora {

// The optional colour filters of the picture the client sees, switched on by server options and
// configured by the process-wide settings (colour matrix, gray mode, night mode, quantisation). Each
// works on one rect and never touches pixels outside it; rects are clipped to the images. Borrowed
// (read-only) images are never written.

// The 3 x 4 colour matrix over a 32-bit image in place (bytes B, G, R, X; X is kept). Other pixel
// sizes are left alone.
void applyColorMatrix(const Rect &rect, Image &image);
// The gray level (B + 2G + R) >> 2 of each source pixel written into the target at the same place,
// in the target's pixel size; the flags choose which channels of a 24- or 32-bit target carry it.
void applyGrayscale(const Rect &rect, Image &target, const Image &source, bool red, bool green, bool blue);
// Dims every channel to the night percentage; 16-bit pixels in their format's byte order.
void applyNightMode(const Rect &rect, Image &image);
// Cuts every channel to 64 levels (finer rules for 8-bit formats); 16-bit images are left alone.
void applyQuantize(const Rect &rect, Image &image);

// Pixel kernels over whole groups of 8 BGRX pixels; they return how many pixels they handled and
// leave the rest to the caller. Results are rounded half to even and clamped to 0..255.
uint64_t colorMatrixPixels(uint8_t *pixels, uint64_t count, const float matrix[3][4]);
uint64_t channelGainPixels(uint8_t *pixels, uint64_t count, float gainRed, float gainGreen, float gainBlue);

} // namespace Vymora
