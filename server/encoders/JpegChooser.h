#pragma once
#include "server/base/Image.h"
#include "server/base/Rect.h"

#include <cstdint>

namespace Vymora {

// The JPEG settings picked for one tile.
struct JpegChoice {
    int32_t quality = 100;  // 75, 80, 85, 95 or 100
    uint8_t subsampleH = 0; // 1: chroma halved horizontally (4:2:2)
    uint8_t subsampleV = 0; // 1: also halved vertically (4:2:0); never set by chooseJpeg
    float score = 0;        // the complexity score behind the choice; 0 when nothing was counted
};

// Picks quality and chroma subsampling from what the tile looks like: many distinct colours give a
// lower quality with 4:2:2, few colours or many flat 8x8 blocks a high quality with full chroma.
// Safe on any number of threads at once: all working memory belongs to the calling thread.
JpegChoice chooseJpeg(const Rect &tile, const Image *image, bool grayAllowed);

// Distinct colours among the samples of a rect of a 32-bit (16-bit) image, up to 256; 257 when there
// are more. greySamples counts the near-gray samples (not counted as colours), flatBlocks the 8x8
// blocks whose samples all had one colour.
int countColours32(const Rect &sample, const Image *image, bool coarse, int *greySamples, int *flatBlocks);
int countColours16(const Rect &sample, const Image *image, bool coarse, int *greySamples, int *flatBlocks);

} // namespace Vymora
