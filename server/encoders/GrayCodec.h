#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct ZSTD_CCtx_s;

namespace Vymora {

class JpegCompressor;

// How one gray tile travels; the encoding number of each is grayTileEncoding's.
enum class GrayTileKind : uint8_t {
    Solid = 0,    // 25: one byte, the value of every pixel
    Lossless = 1, // 26: one zstd frame of the tile's bytes
    Delta = 2,    // 27: CRC-32 of the client's copy (little-endian), then zstd with that copy as prefix
    Jpeg = 3,     // 28: a one-component baseline JPEG
};

// 25, 26, 27 or 28; a kind above 3 gives 28.
int32_t grayTileEncoding(GrayTileKind kind);

struct GrayTileResult {
    GrayTileKind kind = GrayTileKind::Solid;
    std::vector<uint8_t> bytes;
    // The tile as the client holds it after decoding (width x height bytes back to back, inside the
    // codec or, for a tile given with a stride of its width, the source itself; valid until the
    // codec's next call and while the source lives); null for a JPEG tile.
    const uint8_t *newReference = nullptr;
    // Sizes of the candidates that were produced, 0 for the others (no JPEG is made when a frame is
    // smaller than any JPEG could be).
    uint64_t losslessSize = 0;
    uint64_t deltaSize = 0;
    uint64_t jpegSize = 0;
};

// Codes gray tiles the four ways and keeps the smallest. One per thread that codes tiles: the zstd
// context, the JPEG compressor and the scratch buffers are reused for every tile and only grow.
class GrayCodec {
public:
    // withZstd false leaves the codec without a zstd context, as when its creation fails.
    explicit GrayCodec(bool withZstd = true);
    ~GrayCodec();
    GrayCodec(const GrayCodec &) = delete;
    GrayCodec &operator=(const GrayCodec &) = delete;

    // Codes width x height bytes (rows stride apart; 0 or less means width). reference, when not null,
    // is the client's copy of the tile (width x height bytes back to back) and allows a delta.
    // False when nothing can be sent: no lossless frame, no delta and no JPEG within width x height.
    bool codeTile(const uint8_t *src, int width, int height, int stride, const uint8_t *reference, int quality,
                  GrayTileResult &out);

    bool hasZstd() const { return context_ != nullptr; }

    // No baseline gray JPEG the compressor writes is this small: its markers and tables alone are
    // larger. A lossless or delta frame of at most this size wins without a JPEG being made.
    static constexpr uint64_t kBelowAnyJpeg = 150;

    // The candidate that goes out, from the sizes of the tile (n) and of the candidates (0 for one
    // not produced): lossless when no other sendable one is smaller, then delta over JPEG; a JPEG above
    // n is never sent. False when nothing may be sent.
    static bool pick(uint64_t n, uint64_t lossless, uint64_t delta, uint64_t jpeg, GrayTileKind &kind);

private:
    bool solidTile(const uint8_t *src, int width, int height, int stride, GrayTileResult &out);
    // Sizes of the frames written to the lossless and delta buffers; 0 when not produced.
    size_t compressLossless(const uint8_t *tile, size_t n);
    size_t compressDelta(const uint8_t *tile, const uint8_t *reference, size_t n);
    size_t compressJpeg(const uint8_t *tile, int width, int height, int quality);

    ZSTD_CCtx_s *context_ = nullptr;
    std::unique_ptr<JpegCompressor> jpeg_;
    std::vector<uint8_t> tile_; // a strided tile's rows back to back
    std::vector<uint8_t> solid_;
    std::vector<uint8_t> lossless_;
    std::vector<uint8_t> delta_;
};

} // namespace Vymora
