/*
 * Supplies what an encoder does when it keeps no model of the client's picture and sends
 * rectangles one by one, plus two helpers for its subclasses. One checks a rect against the image;
 * the other hands back pixels in the client's format, going through the shared translator when one
 * is set and through the encoder's own otherwise.
 */
#include "server/encoders/Encoder.h"

#include "server/base/Log.h"
#include "server/encoders/SharedColor.h"

namespace Vymora {

namespace {
// Non-identity conversions after which the shared translator is rebuilt from scratch.
const int32_t rebuildAfterUses = 600;
} // namespace

Encoder::Encoder(IBuffer *output, const PixelFormat &clientFormat) : output_(output), clientFormat_(clientFormat) {}

Encoder::~Encoder() = default;

void Encoder::splitRect(const Rect &rect, std::vector<Rect> &pieces)
{
    pieces.push_back(rect);
}

bool Encoder::usesTileSet() const
{
    return false;
}

bool Encoder::wantsWholeFrame() const
{
    return false;
}

void Encoder::resetReference() {}

void Encoder::noteCopy(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

uint32_t Encoder::referenceCrc(int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

DamageRegion Encoder::pendingRegion() const
{
    return DamageRegion();
}

void Encoder::dumpStage(const char *, unsigned) {}

bool Encoder::encodeTileSet(const std::vector<Rect> &, const Image *, std::vector<TilePayload> &)
{
    return false;
}

bool Encoder::takesNativeImage() const
{
    return false;
}

bool Encoder::holdsSpareScratch() const
{
    return false;
}

void Encoder::giveBackSpareScratch() {}

bool Encoder::rectFits(const Rect &rect, const Image *image, const char *encoderName)
{
    // Right and bottom may equal the image's size: a rect with right 640 fits an image 640 wide.
    if (image && (rect.isEmpty() || (image->hasPixelData() && rect.left >= 0 && rect.top >= 0
                                     && rect.right <= image->width && rect.bottom <= image->height)))
        return true;
    logErr("%s: rect %d,%d %dx%d lies outside the image", encoderName, rect.left, rect.top, rect.width(),
           rect.height());
    return false;
}

const Image *Encoder::toClientFormat(const Rect &rect, const Image *image)
{
    if (!sharedColor_) {
        Color &own = ownColor_.between(clientFormat_, image->format);
        return own.isIdentity() ? image : &own.convert(rect, *image);
    }
    // The target format here is shared.client, not clientFormat_, so whoever changes one must
    // change the other.
    SharedColor &shared = *sharedColor_;
    Color &color = shared.color.between(shared.client, image->format);
    if (color.isIdentity())
        return image;
    // Identity formats returned above and are not counted. With the count at 599, the next
    // conversion sets it back to 0 and rebuilds.
    if (++shared.uses >= rebuildAfterUses) {
        shared.uses = 0;
        shared.color.release();
        shared.color.between(shared.client, image->format);
    }
    return &color.convert(rect, *image);
}

} // namespace Vymora
