#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/Image.h"
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"
#include "server/base/RfbNumbers.h"
#include "server/encoders/ColorCache.h"

#include <cstdint>
#include <vector>

namespace Vymora {

class IBuffer;
struct SharedColor;

// A tile or rectangle encoder. The update path writes each rectangle's header and lets the encoder
// write the payload to the session link's buffer. All calls come from the session's thread.
class Encoder {
public:
    // One encoded tile of an encoder that works on whole sets of tiles.
    struct TilePayload {
        int32_t encoding = 0;
        std::vector<uint8_t> bytes;
    };

    Encoder(IBuffer *output, const PixelFormat &clientFormat);
    virtual ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // The number written in the header of each rectangle sent through encodeRect.
    virtual int32_t encodingType() const = 0;
    // Writes the whole payload of a non-empty rect that lies inside the image. False: no usable
    // payload was written.
    virtual bool encodeRect(const Rect &rect, const Image *image) = 0;
    // Appends, in sending order, the pieces this encoder accepts (by default the rect itself).
    virtual void splitRect(const Rect &rect, std::vector<Rect> &pieces);
    // True: an update's rects go to encodeTileSet together instead of one by one.
    virtual bool usesTileSet() const;
    virtual bool wantsWholeFrame() const;
    // Forget any model of what the client shows.
    virtual void resetReference();
    virtual void noteCopy(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h);
    // Checksum of the encoder's model over a block; 0 without a model.
    virtual uint32_t referenceCrc(int32_t x, int32_t y, int32_t w, int32_t h);
    // Always an empty region.
    virtual DamageRegion pendingRegion() const;
    virtual void dumpStage(const char *name, unsigned update);
    // One payload per rect, in the rects' order.
    virtual bool encodeTileSet(const std::vector<Rect> &rects, const Image *image,
                               std::vector<TilePayload> &payloads);
    // True: the encoder gets captured frames unconverted and converts by itself.
    virtual bool takesNativeImage() const;
    // Whether large rects left the encoder's scratch holding more than it keeps between rects.
    virtual bool holdsSpareScratch() const;
    // The session has sent nothing for a while: what large rects left in the scratch beyond what it
    // keeps between rects goes back, rather than staying with an idle client for good.
    virtual void giveBackSpareScratch();

    void setSharedColor(SharedColor *shared) { sharedColor_ = shared; }
    SharedColor *sharedColor() const { return sharedColor_; }
    void setClientFormat(const PixelFormat &format) { clientFormat_ = format; }
    const PixelFormat &clientFormat() const { return clientFormat_; }

protected:
    // The image holding the rect in the client format: the image itself when no conversion is
    // needed, else the translator's scratch image (same size, same coordinates).
    const Image *toClientFormat(const Rect &rect, const Image *image);
    // True when the image has pixels and holds the rect (an empty rect always fits); otherwise
    // one line on standard error.
    static bool rectFits(const Rect &rect, const Image *image, const char *encoderName);

    IBuffer *output_;

private:
    SharedColor *sharedColor_ = nullptr;
    // The translator of an encoder outside a set.
    ColorCache ownColor_;
    PixelFormat clientFormat_;
};

} // namespace Vymora
