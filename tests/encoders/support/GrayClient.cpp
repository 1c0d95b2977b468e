/*
 * Rebuilds a gray picture from tile payloads and tracks, in a second array of the same layout,
 * which pixels are known exactly. A payload is decoded into a local buffer first and reaches the
 * picture only through store, so a refused tile leaves both arrays as they were. Deltas read the
 * held pixels back as their zstd prefix, which makes the order of tiles and copies matter. A
 * resize has to come first, because it sets the row stride and allocates both arrays.
 */
#include "tests/encoders/support/GrayClient.h"

#include <jpeglib.h>
#include <zlib.h>
#include <zstd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace Vymora::Test {

namespace {

// The libjpeg handler struct has to stay the first member: libjpeg hands back a pointer to it, and
// jpegFail casts that pointer to the whole struct to reach the jump buffer.
struct JpegErrors {
    jpeg_error_mgr base;
    jmp_buf escape;
};

// libjpeg requires that error_exit does not return, so control jumps to the setjmp branch of
// decodeGrayJpeg, which frees the decompressor and reports failure.
void jpegFail(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->escape, 1);
}

void jpegQuiet(j_common_ptr) {}

} // namespace

bool decodeGrayJpeg(const std::vector<uint8_t> &jpeg, int width, int height, std::vector<uint8_t> &out)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFail;
    errors.base.output_message = jpegQuiet;
    jpeg_create_decompress(&cinfo);
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Checked before any row is decoded, because the output buffer is sized from the caller's
    // width and height and a wider or taller JPEG would not fit in it.
    const bool shape = cinfo.num_components == 1 && int(cinfo.image_width) == width && int(cinfo.image_height) == height;
    if (!shape) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    out.resize(size_t(width) * size_t(height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * size_t(width);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool decodeZstdFrame(const uint8_t *frame, size_t size, size_t n, const uint8_t *prefix, std::vector<uint8_t> &out)
{
    // Magic, then the frame header descriptor: no content size field (and so no single segment), no
    // checksum, and a window descriptor of at most 2^18 bytes.
    if (size < 6 || frame[0] != 0x28 || frame[1] != 0xb5 || frame[2] != 0x2f || frame[3] != 0xfd)
        return false;
    const uint8_t descriptor = frame[4];
    const bool contentSize = (descriptor >> 6) != 0 || (descriptor & 0x20) != 0;
    const bool checksum = (descriptor & 0x04) != 0;
    // The high five bits are the exponent and the low three add eighths of that power: 0x40 gives
    // windowLog 18 with nothing added and passes, while 0x41 means 2^18 plus an eighth and is
    // refused.
    const unsigned windowLog = 10u + (frame[5] >> 3);
    if (contentSize || checksum || windowLog > 18 || (windowLog == 18 && (frame[5] & 7) != 0))
        return false;
    ZSTD_DCtx *context = ZSTD_createDCtx();
    // zstd only references the prefix, so the caller's buffer has to stay alive until the
    // decompress call below.
    if (prefix)
        ZSTD_DCtx_refPrefix(context, prefix, n);
    // The spare byte exposes oversized frames: one of n + 1 bytes decodes but fails the size
    // comparison, and a longer one fails inside zstd.
    out.assign(n + 1, 0);
    const size_t r = ZSTD_decompressDCtx(context, out.data(), out.size(), frame, size);
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(r) || r != n)
        return false;
    out.resize(n);
    return true;
}

void GrayClient::resize(int32_t width, int32_t height)
{
    width_ = width;
    height_ = height;
    picture_.assign(size_t(width) * size_t(height), 0);
    // Zero means not exact, so a delta on a tile that was not received yet is refused even if its
    // CRC matches the zeroed picture.
    exact_.assign(picture_.size(), 0);
}

std::vector<uint8_t> GrayClient::block(const Rect &r) const
{
    std::vector<uint8_t> out;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t *row = picture_.data() + size_t(y) * size_t(width_);
        out.insert(out.end(), row + r.left, row + r.right);
    }
    return out;
}

uint32_t GrayClient::crcOf(const Rect &r) const
{
    const std::vector<uint8_t> bytes = block(r);
    return uint32_t(crc32(crc32(0, nullptr, 0), bytes.data(), uInt(bytes.size())));
}

bool GrayClient::inexact(const Rect &r) const
{
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            if (!exact_[size_t(y) * size_t(width_) + size_t(x)])
                return true;
        }
    }
    return false;
}

void GrayClient::store(const Rect &tile, const std::vector<uint8_t> &pixels, bool exact)
{
    const size_t w = size_t(tile.width());
    for (int32_t y = tile.top; y < tile.bottom; ++y) {
        const size_t at = size_t(y) * size_t(width_) + size_t(tile.left);
        std::memcpy(picture_.data() + at, pixels.data() + size_t(y - tile.top) * w, w);
        std::memset(exact_.data() + at, exact ? 1 : 0, w);
    }
}

bool GrayClient::apply(const Rect &tile, int32_t encoding, const std::vector<uint8_t> &payload, std::string &error)
{
    const size_t n = size_t(tile.area());
    std::vector<uint8_t> pixels;
    switch (encoding) {
    case 25:
        if (payload.size() != 1) {
            error = "solid tile of " + std::to_string(payload.size()) + " bytes";
            return false;
        }
        pixels.assign(n, payload[0]);
        break;
    case 26:
        if (!decodeZstdFrame(payload.data(), payload.size(), n, nullptr, pixels)) {
            error = "lossless frame does not decode";
            return false;
        }
        break;
    case 27: {
        if (payload.size() < 4) {
            error = "delta without its CRC";
            return false;
        }
        // The CRC is little-endian: the bytes 78 56 34 12 give 0x12345678.
        const uint32_t named = uint32_t(payload[0]) | uint32_t(payload[1]) << 8 | uint32_t(payload[2]) << 16
                               | uint32_t(payload[3]) << 24;
        // The CRC alone is not enough, since it can match over pixels that came from a JPEG; the
        // flags rule those out as a delta base.
        if (named != crcOf(tile) || inexact(tile)) {
            error = "delta names bytes the client does not hold exactly";
            return false;
        }
        const std::vector<uint8_t> held = block(tile);
        if (!decodeZstdFrame(payload.data() + 4, payload.size() - 4, n, held.data(), pixels)) {
            error = "delta frame does not decode against the held tile";
            return false;
        }
        break;
    }
    case 28:
        if (payload.size() > n || !decodeGrayJpeg(payload, tile.width(), tile.height(), pixels)) {
            error = "JPEG tile above the raw size or not a gray JPEG of the tile";
            return false;
        }
        break;
    default:
        error = "encoding " + std::to_string(encoding);
        return false;
    }
    // A delta's result counts as exact because its base was just checked to be exact.
    store(tile, pixels, encoding != 28);
    return true;
}

void GrayClient::copy(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h)
{
    // Pixels and flags are both taken out before anything is written, so source and destination
    // may overlap.
    const std::vector<uint8_t> pixels = block(Rect::fromXywh(srcX, srcY, w, h));
    std::vector<uint8_t> exact;
    for (int32_t y = srcY; y < srcY + h; ++y) {
        const uint8_t *row = exact_.data() + size_t(y) * size_t(width_);
        exact.insert(exact.end(), row + srcX, row + srcX + w);
    }
    const Rect dst = Rect::fromXywh(dstX, dstY, w, h);
    store(dst, pixels, true);
    // Replaces the flags store has just set with the saved ones, so pixels from a JPEG stay
    // inexact after they move.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(exact_.data() + size_t(dstY + y) * size_t(width_) + size_t(dstX), exact.data() + size_t(y) * size_t(w),
                    size_t(w));
}

} // namespace Vymora::Test
