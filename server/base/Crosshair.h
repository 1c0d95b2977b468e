#pragma once
#include "server/base/Image.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// The parameters of a crosshair drawn in a square of side x side pixels.
struct CrosshairGeometry {
    int32_t size = 0;
    int32_t armHalfLength = 0;
    int32_t halfThickness = 0;
    int32_t side = 0;
    int32_t centreX = 0;
    int32_t centreY = 0;
};

// The geometry for a box size and border at a display scale.
CrosshairGeometry crosshairGeometry(int32_t box, int32_t border, double scale);

// Clears side x side 32-bit pixels and draws a plus of core colour with a one-pixel edge of edge colour.
void drawCrosshair(uint32_t *pixels, const CrosshairGeometry &g, uint32_t edgeColour, uint32_t coreColour);

// The crosshair cursor: opaque white edge, opaque black core, in the native format, with its mask
// (every pixel of non-zero alpha shown) and its hotspot in the middle.
void buildCrosshairShape(int32_t box, int32_t border, double scale, Image &image, std::vector<uint8_t> &mask,
                         int32_t &hotX, int32_t &hotY);

} // namespace Vymora
