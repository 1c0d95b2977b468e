#pragma once
#include "server/encoders/EncodePool.h"
#include "server/encoders/Encoder.h"
#include "server/encoders/GrayCodec.h"
#include "server/encoders/GrayReference.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// Counters of the coded tile sets, printed and restarted every 120 sets.
struct GrayStats {
    uint64_t frames = 0;
    uint64_t tiles = 0;
    uint64_t solid = 0;
    uint64_t lossless = 0;
    uint64_t delta = 0;
    uint64_t jpeg = 0;
    uint64_t noReference = 0;
    uint64_t bytes = 0;
    uint64_t codeMicros = 0;
};

// One tile of the update being coded: what a pool job reads and writes.
struct GrayTileTask {
    std::vector<uint8_t> gray; // the tile's gray bytes, rows back to back; made by the job
    std::vector<uint8_t> referenceCopy;
    const uint8_t *reference = nullptr; // the reference copy, or null when the model lacks the tile
    GrayTileKind kind = GrayTileKind::Solid;
    // Solid, lossless and delta tiles decode to exactly the gray bytes: the client then holds them.
    bool hasNewReference = false;
};

// Encoding 25 for red-only clients: 8-bit gray tiles sent solid (25), as zstd frames (26), as zstd
// deltas against the tile the client holds (27) or as one-component JPEGs (28), whichever is smallest.
// The model of what the client holds decides where a delta is possible and vouches for the update
// mark's tile checks. Tiles are coded in parallel on the encoder's own pool.
class GrayEncoder : public Encoder {
public:
    // workers: the pool's worker count, 0 for the default.
    GrayEncoder(IBuffer *output, const PixelFormat &clientFormat, int quality, int workers = 0);
    ~GrayEncoder() override;

    int32_t encodingType() const override { return Encoding::GrayJpeg; }
    // The whole rect as one gray JPEG after its u32 length, in every protocol mode.
    bool encodeRect(const Rect &rect, const Image *image) override;
    // Rects above 65536 pixels become 256x256 tiles in rows.
    void splitRect(const Rect &rect, std::vector<Rect> &pieces) override;
    bool usesTileSet() const override { return true; }
    bool takesNativeImage() const override { return true; }
    bool encodeTileSet(const std::vector<Rect> &rects, const Image *image,
                       std::vector<TilePayload> &payloads) override;
    void resetReference() override;
    void noteCopy(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h) override;
    // CRC-32 of a fully known block (1 when that CRC is 0); 0 when any pixel is unknown.
    uint32_t referenceCrc(int32_t x, int32_t y, int32_t w, int32_t h) override;
    // Two staging dumps of the model: the picture with unknown pixels 0, and under name + "-known"
    // 255 where a pixel is known.
    void dumpStage(const char *name, unsigned update) override;

    // Prints the "gray: " line when profiling is on, then restarts the counters.
    void printStats();

    const GrayReference &reference() const { return reference_; }
    const GrayStats &stats() const { return stats_; }
    int poolWorkers() const { return pool_.workerCount(); }

private:
    // The pool job of one tile: its gray bytes and JPEG quality, then the calling thread's codec.
    static bool encodeTile(GrayTileTask &task, const Rect &tile, const Image *image, std::vector<uint8_t> &out);
    void prepareTasks(const std::vector<Rect> &rects, const Image *image);
    void takeResults(const std::vector<Rect> &rects, std::vector<TilePayload> &payloads);

    GrayStats stats_;
    GrayReference reference_;
    EncodePool pool_;
    std::vector<GrayTileTask> tasks_;
    std::vector<EncodePool::Job> jobs_;
    std::vector<std::vector<uint8_t>> outputs_;
    int quality_;
};

} // namespace Vymora
