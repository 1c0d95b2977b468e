/*
 * Draws a plus-shaped cursor and its mask. buildCrosshairShape turns box, border and scale into a
 * geometry, draws that into a temporary pixel buffer and copies it into the image. The mask is
 * read from the image's alpha, so it has to come after the copy.
 */
#include "server/base/Crosshair.h"

#include "server/base/ColorSIMD.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Vymora {

namespace {

constexpr uint32_t kEdgeColour = 0xFFFFFFFFu;
constexpr uint32_t kCoreColour = 0xFF000000u;

bool inCross(const CrosshairGeometry &g, int32_t dx, int32_t dy)
{
    const int32_t ax = std::abs(dx), ay = std::abs(dy);
    return (ax <= g.armHalfLength && ay <= g.halfThickness) || (ax <= g.halfThickness && ay <= g.armHalfLength);
}

} // namespace

CrosshairGeometry crosshairGeometry(int32_t box, int32_t border, double scale)
{
    CrosshairGeometry g;
    // Fractions are cut off. Box 32, border 2 and scale 1.5 give size 48, side 50, arm half length
    // 24, half thickness 3 and centre 25, so the arms cover pixels 1 to 49. A border that scales
    // below one pixel still counts as 1.
    g.size = int32_t(box * scale);
    g.side = g.size + 2;
    g.armHalfLength = g.size / 2;
    g.halfThickness = std::max<int32_t>(1, int32_t(border * scale));
    g.centreX = g.side / 2;
    g.centreY = g.side / 2;
    return g;
}

void drawCrosshair(uint32_t *pixels, const CrosshairGeometry &g, uint32_t edgeColour, uint32_t coreColour)
{
    if (g.side <= 0)
        return;
    std::fill(pixels, pixels + size_t(g.side) * size_t(g.side), 0u);
    for (int32_t dy = -g.armHalfLength; dy <= g.armHalfLength; ++dy) {
        for (int32_t dx = -g.armHalfLength; dx <= g.armHalfLength; ++dx) {
            const int32_t x = g.centreX + dx, y = g.centreY + dy;
            if (!inCross(g, dx, dy) || x < 0 || y < 0 || x >= g.side || y >= g.side)
                continue;
            // Where the arms meet, these pixels have all four neighbours in the cross and touch
            // the outside only diagonally. Without this test they would take the core colour and
            // break the edge.
            const bool innerCorner = std::abs(dx) == g.halfThickness && std::abs(dy) == g.halfThickness;
            const bool inside = inCross(g, dx - 1, dy) && inCross(g, dx + 1, dy) && inCross(g, dx, dy - 1) &&
                                inCross(g, dx, dy + 1);
            pixels[size_t(y) * size_t(g.side) + size_t(x)] = inside && !innerCorner ? coreColour : edgeColour;
        }
    }
}

void buildCrosshairShape(int32_t box, int32_t border, double scale, Image &image, std::vector<uint8_t> &mask,
                         int32_t &hotX, int32_t &hotY)
{
    const CrosshairGeometry g = crosshairGeometry(box, border, scale);
    const int32_t side = std::max<int32_t>(g.side, 0);
    image.allocate(side, side, nativePixelFormat());
    std::vector<uint32_t> drawn(size_t(side) * size_t(side));
    drawCrosshair(drawn.data(), g, kEdgeColour, kCoreColour);
    // Copying all rows as one block needs an image whose rows have no padding.
    if (!drawn.empty())
        std::memcpy(image.mutableData(), drawn.data(), drawn.size() * 4);
    // Mask rows round up to whole bytes: side 50 takes 7.
    const size_t rowBytes = size_t(side + 7) / 8;
    mask.assign(rowBytes * size_t(side), 0);
    for (int32_t y = 0; y < side; ++y)
        ColorSIMD::alphaToMask(image.row(y), uint64_t(side), 0, mask.data() + size_t(y) * rowBytes);
    hotX = side / 2;
    hotY = side / 2;
}

} // namespace Vymora
