/*
 * Compares pixel formats field by field, and gives the native format as a default-constructed
 * PixelFormat, so its values come from that type's own defaults.
 */
#include "server/core/PixelFormat.h"

namespace Vymora {

bool PixelFormat::operator==(const PixelFormat &o) const
{
    return bitsPerPixel == o.bitsPerPixel && depth == o.depth && bigEndian == o.bigEndian
        && trueColour == o.trueColour && redMax == o.redMax && greenMax == o.greenMax
        && blueMax == o.blueMax && redShift == o.redShift && greenShift == o.greenShift
        && blueShift == o.blueShift;
}

PixelFormat nativePixelFormat()
{
    return PixelFormat{};
}

} // namespace Vymora
