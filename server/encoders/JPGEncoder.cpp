/*
 * Turns one image rectangle into one JPEG and writes it to the client's output. encodeRect rejects
 * unsuitable input, picks quality, subsampling and gray mode from the rect size and the server
 * configuration, and lets compressRegion run the compressor. writeJpeg is reached only after that
 * succeeded, so a failed rect puts no bytes on the output. compressRegion is static and works on
 * whichever compressor it is handed, while its conversion memory belongs to the calling thread.
 */
#include "server/encoders/JPGEncoder.h"

#include "server/base/ColorSIMD.h"
#include "server/base/IBuffer.h"
#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/encoders/EncodePool.h"
#include "server/encoders/JpegCompressor.h"
#include "server/encoders/PixelSampling.h"

#include <algorithm>
#include <vector>

namespace Vymora {

namespace {

// Rects below this many pixels are coded at quality 90 or more and never subsampled.
const int64_t smallArea = 4096;

// Conversion buffers of the calling thread; they grow to the largest rect and are kept.
std::vector<uint8_t> &threadBuffer(size_t bytes)
{
    // Gray and RGB conversions share this one buffer, so its contents last only until the next
    // conversion on the same thread.
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    return buffer;
}

bool chromaSubsampled(int64_t area, int quality)
{
    const ServerConfig &config = serverConfig();
    if (area < smallArea || config.grayMode || config.chromaThreshold < 0)
        return false;
    // A threshold of 0 subsamples at any quality, a positive one only below that quality: with 80,
    // quality 75 is subsampled and 80 is not.
    return config.chromaThreshold == 0 || quality < config.chromaThreshold;
}

} // namespace

JPGEncoder::JPGEncoder(IBuffer *output, const PixelFormat &clientFormat, int quality)
    : Encoder(output, clientFormat), compressor_(makeJpegCompressor()), quality_(quality)
{
    compressor_->setQuality(quality);
}

JPGEncoder::~JPGEncoder() = default;

void JPGEncoder::setQuality(int q)
{
    quality_ = std::clamp(q, 1, 100);
    compressor_->setQuality(quality_);
}

bool JPGEncoder::codesGray() const
{
    return serverConfig().fullGray() || isRedOnlyFormat(clientFormat());
}

bool JPGEncoder::compressRegion(JpegCompressor &compressor, const Rect &rect, const Image &image, bool grayJpeg,
                                bool subsampleH, bool subsampleV, const char *grayLabel, const char *rgbLabel)
{
    const int width = rect.width();
    const int height = rect.height();
    const PixelFormat &format = image.format;
    const bool bgrx = isBgrxFormat(format);
    const bool fast = bgrx || isRgbxFormat(format);
    if (grayJpeg) {
        std::vector<uint8_t> &gray = threadBuffer(size_t(width) * size_t(height));
        if (fast) {
            const ColorSIMD::PixelOrder order = bgrx ? ColorSIMD::PixelOrder::Bgrx : ColorSIMD::PixelOrder::Rgbx;
            for (int y = 0; y < height; ++y)
                ColorSIMD::grayBt601(image.row(rect.top + y) + size_t(rect.left) * 4,
                                     gray.data() + size_t(y) * size_t(width), uint64_t(width), order);
        } else {
            reportNoFastPath(format, grayLabel);
            sampleGrayRect(image, rect, gray.data());
        }
        return compressor.compressGray(gray.data(), width, height, width);
    }
    if (fast)
        return compressor.compress32(image.row(rect.top) + size_t(rect.left) * 4, width, height,
                                     int(image.rowBytes()), bgrx, subsampleH, subsampleV);
    reportNoFastPath(format, rgbLabel);
    std::vector<uint8_t> &rgb = threadBuffer(size_t(width) * size_t(height) * 3);
    sampleRgbRect(image, rect, rgb.data());
    return compressor.compressRgb(rgb.data(), width, height, width * 3);
}

void JPGEncoder::writeJpeg(const uint8_t *data, size_t size)
{
    if (serverConfig().ownProtocol)
        output_->writeU32(uint32_t(size));
    output_->writeRaw(data, int(size));
}

bool JPGEncoder::encodeRect(const Rect &rect, const Image *image)
{
    if (rect.isEmpty() || !image || image->format.bitsPerPixel < 16 || !rectFits(rect, image, "jpg"))
        return false;
    const int64_t area = rect.area();
    int q = quality_;
    // Raises the quality for this rect only: quality_ stays as configured and the compressor gets
    // its value anew for each rect, so a small rect does not affect the next one.
    if (area < smallArea && q < 90)
        q = 90;
    compressor_->setQuality(q);
    const bool subsample = chromaSubsampled(area, q);
    // One-component JPEGs go out only in the own protocol mode; without it, gray clients take the
    // colour path as well.
    const bool grayJpeg = codesGray() && serverConfig().ownProtocol;
    if (!compressRegion(*compressor_, rect, *image, grayJpeg, subsample, subsample && serverConfig().chroma420,
                        "jpg grey", "jpg rgb")) {
        logErr("JPEG compression failed for rectangle %d,%d %dx%d", rect.left, rect.top, rect.width(), rect.height());
        return false;
    }
    writeJpeg(compressor_->data(), compressor_->size());
    return true;
}

} // namespace Vymora
