/*
 * Lays a tile's fields out by shifts, so the header bytes come out the same on any host.
 */
#include "server/core/link/LaneTile.h"

namespace Vymora {

namespace {

uint8_t *putLittle(uint8_t *out, uint32_t value, int bytes)
{
    // Lowest byte first: 0x1234 in two bytes is stored as 34 12.
    for (int i = 0; i < bytes; ++i)
        out[i] = uint8_t(value >> (8 * i));
    return out + bytes;
}

} // namespace

void LaneTile::writeHeader(uint8_t out[kHeaderBytes]) const
{
    out = putLittle(out, updateNumber, 4);
    out = putLittle(out, x, 2);
    out = putLittle(out, y, 2);
    out = putLittle(out, w, 2);
    out = putLittle(out, h, 2);
    out = putLittle(out, uint32_t(encoding), 4);
    putLittle(out, length, 4);
}

} // namespace Vymora
