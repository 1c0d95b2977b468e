#pragma once
#include "server/encoders/ColorTally.h"
#include "server/encoders/DeflateStream.h"
#include "server/encoders/Encoder.h"
#include "server/encoders/Palette.h"
#include "server/encoders/ScratchPages.h"

#include <vector>

namespace Vymora {

// Encoding 16: the rect cut into 64 x 64 tiles, each coded raw, solid, as a packed palette, as
// plain RLE or as palette RLE, whichever of the forms considered is cheapest, and all tiles of the
// rect compressed in one piece through the connection's deflate stream.
class ZRLEEncoder : public Encoder {
public:
    ZRLEEncoder(IBuffer *output, const PixelFormat &clientFormat);

    int32_t encodingType() const override { return Encoding::ZRLE; }
    // False when the stream cannot take the rect: the header went out, so the session must end.
    bool encodeRect(const Rect &rect, const Image *image) override;
    bool holdsSpareScratch() const override;
    void giveBackSpareScratch() override;

    // Writes a run length less one at p: bytes of 255 while it is 255 or more, then the rest.
    // Returns the end of what it wrote (at most runLessOne / 255 + 1 bytes).
    static uint8_t *putRunLength(uint8_t *p, uint32_t runLessOne);
    // Bytes per compressed pixel and their offset within a stored pixel, for a client format:
    // 3 bytes for 32-bit true colour of depth 24 or less whose colour lies in the low or the high
    // three bytes of the pixel value, the whole pixel otherwise.
    static void chooseCpixel(const PixelFormat &format, int32_t &size, int32_t &offset);

private:
    template <int B>
    void encodeTiles(const Rect &rect, const Image &image);
    template <int B>
    void encodeTile(const Rect &tile, const Image &image);
    template <int B>
    bool certainlyRaw(const Rect &tile, const Image &image, size_t rawSize);
    template <int B>
    void scanTile(const Rect &tile, const Image &image, size_t rawSize);
    template <int B>
    void writePacked(const Rect &tile, const Image &image);
    void writePaletteRle(const Rect &tile);
    template <int B>
    void writeRaw(const Rect &tile, const Image &image);
    // Room for bytes more at the end of the update buffer; commit() then keeps what was written.
    uint8_t *reserve(size_t bytes);
    void commit(const uint8_t *end) { updateSize_ = size_t(end - updateBuffer_.data()); }
    uint8_t *putCpixel(uint8_t *p, uint32_t value) const;

    DeflateStream stream_;
    ScratchBytes updateBuffer_;
    size_t updateSize_ = 0;
    ScratchBytes compressed_;
    ScratchPages updatePages_;
    ScratchPages compressedPages_;
    Palette palette_;
    ColorTally tally_;
    // The current tile in plain-RLE form; rleLength_ bytes are valid, or none when the scan gave
    // up on it because it had grown past the raw form.
    ScratchBytes rleScratch_;
    size_t rleLength_ = 0;
    bool rleViable_ = true;
    // Per run of rleScratch_ while the palette was being filled, the palette node of its colour; all
    // runCount_ runs when the palette holds the tile's every colour.
    ScratchBytes runNodes_;
    size_t runCount_ = 0;
    int32_t cpixelSize_ = 4;
    int32_t cpixelOffset_ = 0;
    int32_t rowStride_ = 0;
    uint32_t mask_ = 0;
};

} // namespace Vymora
