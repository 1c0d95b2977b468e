/*
 * Codes one gray tile, trying the cheapest outcome first: a tile of a single value becomes one
 * byte and ends the work. Otherwise the tile is compressed with zstd alone, with zstd against the
 * client's copy, and as JPEG unless a frame is already tiny; the sizes then decide, and the winner
 * is copied out of the codec's scratch buffers. Those buffers are overwritten from tile to tile,
 * so a codec must not be used by two threads at once. The result also points to the pixels the
 * client will hold, when they are known exactly.
 */
#include "server/encoders/GrayCodec.h"

#include "server/base/RfbNumbers.h"
#include "server/encoders/EncodePool.h"
#include "server/encoders/JpegCompressor.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace Vymora {

namespace {

const int zstdLevel = 3;
const int zstdWindowLog = 18;
const size_t crcBytes = 4;

ZSTD_CCtx *makeContext()
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    if (!context)
        return nullptr;
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, zstdLevel);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, zstdWindowLog);
    // With both flags off the frame carries neither a checksum nor the tile's size, which saves
    // bytes on each small tile.
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    return context;
}

void growTo(std::vector<uint8_t> &buffer, size_t size)
{
    if (buffer.size() < size)
        buffer.resize(size);
}

} // namespace

int32_t grayTileEncoding(GrayTileKind kind)
{
    switch (kind) {
    case GrayTileKind::Solid: return Encoding::GraySolid;
    case GrayTileKind::Lossless: return Encoding::GrayLossless;
    case GrayTileKind::Delta: return Encoding::GrayDelta;
    default: return Encoding::GrayJpeg;
    }
}

GrayCodec::GrayCodec(bool withZstd)
    : context_(withZstd ? makeContext() : nullptr), jpeg_(makeJpegCompressor())
{
}

GrayCodec::~GrayCodec()
{
    // A codec without zstd passes null here, which ZSTD_freeCCtx accepts.
    ZSTD_freeCCtx(context_);
}

bool GrayCodec::solidTile(const uint8_t *src, int width, int height, int stride, GrayTileResult &out)
{
    // Reads the first pixel unconditionally, so width and height must be at least 1; codeTile has
    // checked that.
    const uint8_t value = src[0];
    if (std::find_if(src, src + width, [value](uint8_t v) { return v != value; }) != src + width)
        return false;
    // Row 0 is known to be uniform by now, so a row equal to it is uniform with the same value.
    for (int y = 1; y < height; ++y) {
        if (std::memcmp(src + size_t(y) * size_t(stride), src, size_t(width)) != 0)
            return false;
    }
    const size_t n = size_t(width) * size_t(height);
    out.kind = GrayTileKind::Solid;
    out.bytes.assign(1, value);
    // The payload is one byte, but newReference must cover width x height bytes, so the whole tile
    // is written out.
    solid_.assign(n, value);
    out.newReference = solid_.data();
    return true;
}

size_t GrayCodec::compressLossless(const uint8_t *tile, size_t n)
{
    if (!context_)
        return 0;
    const size_t bound = ZSTD_compressBound(n);
    growTo(lossless_, bound);
    // Resets the session only, which keeps the parameters set in makeContext.
    ZSTD_CCtx_reset(context_, ZSTD_reset_session_only);
    const size_t r = ZSTD_compress2(context_, lossless_.data(), bound, tile, n);
    return ZSTD_isError(r) ? 0 : r;
}

size_t GrayCodec::compressDelta(const uint8_t *tile, const uint8_t *reference, size_t n)
{
    if (!context_ || !reference)
        return 0;
    const size_t bound = ZSTD_compressBound(n);
    // The checksum goes in front of the frame, hence the extra four bytes and the offset below.
    growTo(delta_, bound + crcBytes);
    ZSTD_CCtx_reset(context_, ZSTD_reset_session_only);
    // A prefix holds for one frame only, so it is given again for each tile; reference must stay
    // unchanged until the compression returns.
    if (ZSTD_isError(ZSTD_CCtx_refPrefix(context_, reference, n)))
        return 0;
    const size_t r = ZSTD_compress2(context_, delta_.data() + crcBytes, bound, tile, n);
    if (ZSTD_isError(r))
        return 0;
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), reference, uInt(n)));
    // Low byte first: 0x11223344 is written as 44 33 22 11.
    for (size_t i = 0; i < crcBytes; ++i)
        delta_[i] = uint8_t(crc >> (8 * i));
    return r + crcBytes;
}

size_t GrayCodec::compressJpeg(const uint8_t *tile, int width, int height, int quality)
{
    jpeg_->setQuality(quality);
    return jpeg_->compressGray(tile, width, height, width) ? jpeg_->size() : 0;
}

bool GrayCodec::pick(uint64_t n, uint64_t lossless, uint64_t delta, uint64_t jpeg, GrayTileKind &kind)
{
    // Only candidates that may be sent compete: a lossless frame always may, however large (zstd
    // stores an incompressible tile raw, a few bytes above n), a JPEG only up to n bytes.
    if (jpeg > n)
        jpeg = 0;
    // Size 0 means not produced and beats nothing. Ties go to the earlier kind: with n 4096,
    // lossless 900, delta 300 and JPEG 300, lossless loses to delta, and delta wins its tie.
    const auto noLarger = [](uint64_t size, uint64_t other) { return other == 0 || size <= other; };
    if (lossless && noLarger(lossless, delta) && noLarger(lossless, jpeg))
        kind = GrayTileKind::Lossless;
    else if (delta && noLarger(delta, jpeg))
        kind = GrayTileKind::Delta;
    else if (jpeg)
        kind = GrayTileKind::Jpeg;
    else
        return false;
    return true;
}

bool GrayCodec::codeTile(const uint8_t *src, int width, int height, int stride, const uint8_t *reference,
                         int quality, GrayTileResult &out)
{
    if (!src || width < 1 || height < 1)
        return false;
    if (stride <= 0)
        stride = width;
    // The caller may reuse a result, so the last tile's values are cleared before any candidate is
    // tried.
    out.bytes.clear();
    out.newReference = nullptr;
    out.losslessSize = out.deltaSize = out.jpegSize = 0;
    if (solidTile(src, width, height, stride, out))
        return true;

    // Rows back to back: a tile already laid out so is coded where it lies.
    const size_t n = size_t(width) * size_t(height);
    const uint8_t *tile = src;
    if (stride != width) {
        tile_.resize(n);
        for (int y = 0; y < height; ++y)
            std::memcpy(tile_.data() + size_t(y) * size_t(width), src + size_t(y) * size_t(stride), size_t(width));
        tile = tile_.data();
    }
    out.losslessSize = compressLossless(tile, n);
    out.deltaSize = compressDelta(tile, reference, n);
    const auto beatsAnyJpeg = [](uint64_t size) { return size != 0 && size <= kBelowAnyJpeg; };
    // One frame of 150 bytes or less is enough to skip the JPEG; its size then stays 0 and pick
    // treats it as absent.
    if (!beatsAnyJpeg(out.losslessSize) && !beatsAnyJpeg(out.deltaSize))
        out.jpegSize = compressJpeg(tile, width, height, quality);

    GrayTileKind kind;
    if (!pick(n, out.losslessSize, out.deltaSize, out.jpegSize, kind))
        return false;
    out.kind = kind;
    if (kind == GrayTileKind::Lossless)
        out.bytes.assign(lossless_.data(), lossless_.data() + out.losslessSize);
    else if (kind == GrayTileKind::Delta)
        out.bytes.assign(delta_.data(), delta_.data() + out.deltaSize);
    else
        out.bytes.assign(jpeg_->data(), jpeg_->data() + out.jpegSize);
    // JPEG is lossy, so the client's pixels will differ from the source and cannot serve as a
    // prefix for a later delta.
    out.newReference = kind == GrayTileKind::Jpeg ? nullptr : tile;
    return true;
}

} // namespace Vymora
