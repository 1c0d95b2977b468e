#include "server/encoders/ColorCache.h"

namespace Vymora {

Color &ColorCache::between(const PixelFormat &target, const PixelFormat &source)
{
    // setFormats keeps what it built for an unchanged pair.
    color_.setFormats(target, source);
    return color_;
}

} // namespace Vymora
