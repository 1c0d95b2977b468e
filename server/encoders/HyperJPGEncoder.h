#pragma once
#include "server/encoders/EncodePool.h"
#include "server/encoders/JPGEncoder.h"
#include "server/encoders/JpegChooser.h"

#include <memory>
#include <vector>

namespace Vymora {

// Encoding 21 while HyperJPG is on: rects above 65536 pixels are cut into 256x256 tiles, each tile
// gets the quality and chroma subsampling its content calls for, and the tiles are compressed in
// parallel on the encoder's own pool. Works as a tile-set encoder (one JPEG per tile, no length
// prefix); in debug mode it writes rects directly with a score marker on every tile.
class HyperJPGEncoder : public JPGEncoder {
public:
    HyperJPGEncoder(IBuffer *output, const PixelFormat &clientFormat);
    ~HyperJPGEncoder() override;

    bool encodeRect(const Rect &rect, const Image *image) override;
    void splitRect(const Rect &rect, std::vector<Rect> &pieces) override;
    bool usesTileSet() const override;
    bool encodeTileSet(const std::vector<Rect> &rects, const Image *image,
                       std::vector<TilePayload> &payloads) override;

    int poolWorkers() const { return pool_.workerCount(); }

private:
    // The image holding the rect in the client format (the frame itself for red-only clients); null
    // after one line on standard error, also when the rect does not lie inside the frame.
    const Image *clientImage(const Rect &rect, const Image *image);
    bool compressTiles(const std::vector<Rect> &tiles, const Image *image, bool parallel,
                       std::vector<std::vector<uint8_t>> &outputs);
    bool compressTile(JpegCompressor &compressor, const Rect &tile, const Image *image, const JpegChoice &choice,
                      std::vector<uint8_t> &out);
    bool encodeMarkedTiles(const std::vector<Rect> &tiles, const Image *image);
    // Draws the score marker into the rect's top-left 4x4 pixels.
    void drawOverlay(const Rect &rect, Image *image, float score);

    std::unique_ptr<JpegCompressor> serialCompressor_;
    std::unique_ptr<Image> overlay_;
    EncodePool pool_;
    bool parallel_ = true;
    bool grayAllowed_ = true;
};

} // namespace Vymora
