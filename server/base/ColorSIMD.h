#pragma once
#include <cstdint>

namespace Vymora {
namespace ColorSIMD {

// Byte order of 32-bit pixels in memory: BGRX (the native format) or RGBX.
enum class PixelOrder { Bgrx, Rgbx };

// Pixel counts unless a name says bytes. Each kernel runs 128-bit vectors over the run and a scalar loop
// over what is left; both give the same bytes for every element. None allocates or keeps state.

// out[i] = (29 B + 150 G + 77 R) >> 8. Returns count.
uint64_t grayBt601(const uint8_t *pixels, uint8_t *gray, uint64_t count, PixelOrder order = PixelOrder::Bgrx);
// One bit per pixel, most significant first, set when alpha > threshold; writes ceil(count / 8) bytes.
void alphaToMask(const uint8_t *bgra, uint64_t count, uint8_t threshold, uint8_t *mask);
// True when any pixel's byte 3 is not 0.
bool hasAlpha(const uint8_t *bgra, uint64_t count);
// Premultiplied source over target, bytes 0..2; the target's byte 3 is kept.
void alphaOver(const uint8_t *source, uint8_t *target, uint64_t count);
bool buffersEqual(const uint8_t *a, const uint8_t *b, uint64_t bytes);
// True when every byte pair differs by at most the tolerance.
bool buffersEqualWithin(const uint8_t *a, const uint8_t *b, uint64_t bytes, uint8_t tolerance);
// Sets flags[i] for each block of blockBytes that differs (tolerance 0 = exact); never clears a flag.
void markChangedBlocks(const uint8_t *cur, const uint8_t *prev, uint64_t bytes, uint64_t blockBytes,
                       uint8_t *flags, uint64_t flagCount, uint8_t tolerance);

// The same kernels with the scalar loop over the whole run: the reference the vector paths must match.
namespace scalar {
uint64_t grayBt601(const uint8_t *pixels, uint8_t *gray, uint64_t count, PixelOrder order = PixelOrder::Bgrx);
void alphaToMask(const uint8_t *bgra, uint64_t count, uint8_t threshold, uint8_t *mask);
bool hasAlpha(const uint8_t *bgra, uint64_t count);
void alphaOver(const uint8_t *source, uint8_t *target, uint64_t count);
bool buffersEqual(const uint8_t *a, const uint8_t *b, uint64_t bytes);
bool buffersEqualWithin(const uint8_t *a, const uint8_t *b, uint64_t bytes, uint8_t tolerance);
void markChangedBlocks(const uint8_t *cur, const uint8_t *prev, uint64_t bytes, uint64_t blockBytes,
                       uint8_t *flags, uint64_t flagCount, uint8_t tolerance);
} // namespace scalar

} // namespace ColorSIMD
} // namespace Vymora
