/*
 * Codes the tiles of one image: each is loaded as masked values, split into subrectangles, and
 * written either raw or as colours followed by those subrectangles. begin has to run before the
 * first tile. Tiles must be coded in the order they are sent, because the carried colours stand
 * for what the client kept from the tile before.
 */
#include "server/encoders/HextileTileCoder.h"

#include "server/encoders/FormatRules.h"

#include <cstring>

namespace Vymora {

int32_t hextilePaletteLimit(int32_t bytesPerPixel)
{
    return bytesPerPixel == 1 ? 50 : bytesPerPixel == 2 ? 52 : 56;
}

template <typename T>
void HextileTileCoder<T>::begin(const Image &image)
{
    image_ = &image;
    bytesPerPixel_ = image.format.bytesPerPixel();
    mask_ = T(storedValueMask(image.format));
    carry_ = HextileCarry();
    analysis_.palette.reset(hextilePaletteLimit(bytesPerPixel_));
}

template <typename T>
void HextileTileCoder<T>::load(const Rect &tile)
{
    const int32_t w = tile.width();
    const size_t stride = image_->rowBytes();
    const uint8_t *row = image_->data() + size_t(tile.top) * stride + size_t(tile.left) * size_t(bytesPerPixel_);
    T *out = tile_;
    for (int32_t y = tile.top; y < tile.bottom; ++y, row += stride, out += w) {
        // Three-byte pixels are widened to 32 bits, first byte lowest, so on a little-endian
        // machine putColour writes the bytes back in their original order.
        if (bytesPerPixel_ == 3) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t *p = row + 3 * x;
                out[x] = T((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) & mask_);
            }
            continue;
        }
        if (w == 16) // a whole tile row: a copy of fixed size, done inline
            std::memcpy(out, row, 16 * sizeof(T));
        else
            std::memcpy(out, row, size_t(w) * sizeof(T));
        if (mask_ == T(~T(0)))
            continue;
        for (int32_t x = 0; x < w; ++x)
            out[x] &= mask_;
    }
}

template <typename T>
uint8_t *HextileTileCoder<T>::putColour(uint8_t *p, T value) const
{
    // Copies only the pixel's width: for three-byte pixels the unused top byte of the value is
    // dropped.
    std::memcpy(p, &value, size_t(bytesPerPixel_));
    return p + bytesPerPixel_;
}

template <typename T>
void HextileTileCoder<T>::writeRaw(const Rect &tile, HextileTile &out)
{
    out.flags = HextileRaw;
    const int32_t w = tile.width();
    const int32_t pixels = w * tile.height();
    out.size = pixels * bytesPerPixel_;
    // Nothing carries across a raw tile, so the next tile that needs a background or foreground
    // sends it again.
    carry_.hasBackground = false;
    carry_.hasForeground = false;
    if (bytesPerPixel_ != 3) {
        std::memcpy(out.data, tile_, size_t(out.size));
        return;
    }
    // tile_ spends four bytes on each three-byte pixel, so the packed rows come from the image
    // itself, without the mask.
    const size_t stride = image_->rowBytes();
    const uint8_t *row = image_->data() + size_t(tile.top) * stride + size_t(tile.left) * 3;
    for (int32_t y = 0; y < tile.height(); ++y, row += stride)
        std::memcpy(out.data + y * w * 3, row, size_t(w) * 3);
}

template <typename T>
void HextileTileCoder<T>::writeSubrects(HextileTile &out)
{
    const HextileAnalysis<T> &a = analysis_;
    const bool coloured = (a.flags & HextileSubrectsColoured) != 0;
    uint8_t *p = out.data + out.size;
    // The count comes before the subrectangles but is known only after the loop, so its byte is
    // reserved here and filled in later.
    uint8_t *countByte = p++;
    int32_t n = 0;
    for (int32_t i = 0; i < a.subrectCount; ++i) {
        // The background fill already paints these.
        if (a.colours[i] == a.background)
            continue;
        if (coloured)
            p = putColour(p, a.colours[i]);
        *p++ = a.coordinates[i][0];
        *p++ = a.coordinates[i][1];
        // Cannot pass 255: a tile has at most 256 subrectangles, and at least one of them has the
        // background colour.
        ++n;
    }
    *countByte = uint8_t(n);
    out.size = int32_t(p - out.data);
}

template <typename T>
void HextileTileCoder<T>::code(const Rect &tile, HextileTile &out)
{
    load(tile);
    HextileAnalysis<T> &a = analysis_;
    a.values = tile_;
    a.width = tile.width();
    a.height = tile.height();
    a.rawPixelBytes = bytesPerPixel_;
    a.analyse();
    if (a.flags == HextileRaw)
        return writeRaw(tile, out);
    const bool subrects = (a.flags & HextileAnySubrects) != 0;
    const bool coloured = (a.flags & HextileSubrectsColoured) != 0;
    if (subrects) {
        int32_t n = 0;
        for (int32_t i = 0; i < a.subrectCount; ++i)
            n += a.colours[i] != a.background;
        // Size of the count byte and the subrectangles, without the header colours. A full tile of
        // four-byte pixels is 1024 bytes raw: 170 coloured subrectangles take 6 * 170 + 1 = 1021
        // and stay, 171 take 1027 and go raw. The header colours may lift a kept tile slightly
        // above the raw size, which the spare room in HextileTile::data absorbs.
        const int32_t s = (coloured ? bytesPerPixel_ + 2 : 2) * n + 1;
        if (s >= bytesPerPixel_ * a.width * a.height)
            return writeRaw(tile, out);
    }
    uint8_t flags = uint8_t(a.flags);
    out.size = 0;
    // A solid tile sends its background even when it matches the carried one; only tiles with
    // subrectangles may leave it out.
    if (!(carry_.hasBackground && carry_.background == a.background && subrects)) {
        flags |= HextileBackgroundSpecified;
        carry_.hasBackground = true;
        carry_.background = a.background;
        out.size = int32_t(putColour(out.data, a.background) - out.data);
    }
    // Subrectangles with their own colours end the carried foreground, so the next two-colour tile
    // must name its own. A solid tile leaves it in force.
    if (subrects && coloured) {
        carry_.hasForeground = false;
    } else if (subrects && !(carry_.hasForeground && carry_.foreground == a.foreground)) {
        flags |= HextileForegroundSpecified;
        carry_.hasForeground = true;
        carry_.foreground = a.foreground;
        out.size = int32_t(putColour(out.data + out.size, a.foreground) - out.data);
    }
    out.flags = flags;
    if (subrects)
        writeSubrects(out);
}

// The header declares these instantiations extern, so their code has to be generated here.
template class HextileTileCoder<uint8_t>;
template class HextileTileCoder<uint16_t>;
template class HextileTileCoder<uint32_t>;

} // namespace Vymora
