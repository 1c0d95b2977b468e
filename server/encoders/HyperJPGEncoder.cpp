/*
 * Cuts rectangles into tiles and compresses each into its own JPEG, on the pool when parallel work
 * is allowed and there are at least two tiles, otherwise one after another on the encoder's own
 * compressor. A tile set is returned as payloads, while a single rect is written straight to the
 * output. Both paths first get one source image for the whole area, then choose quality and
 * subsampling per tile. A debug setting turns tile sets off and makes the single-rect path draw a
 * mark showing each tile's score.
 */
#include "server/encoders/HyperJPGEncoder.h"

#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/encoders/FormatRules.h"
#include "server/encoders/JpegCompressor.h"
#include "server/encoders/PixelSampling.h"
#include "server/encoders/TileSplit.h"

#include <utility>

namespace Vymora {

namespace {

const int64_t smallArea = 4096;

// The tiles' JPEGs of the calling thread's last tile set, before they move into the payloads.
std::vector<std::vector<uint8_t>> &threadOutputs()
{
    // The outer vector is kept between calls to reuse its storage, so the contents last only until
    // this thread's next tile set or rect.
    thread_local std::vector<std::vector<uint8_t>> outputs;
    return outputs;
}

bool tileInside(const Rect &tile, const Image &image)
{
    // Right and bottom are exclusive, so they may equal the image's width and height.
    return tile.left >= 0 && tile.top >= 0 && tile.right <= image.width && tile.bottom <= image.height;
}

void printTileFailure(const Rect &tile)
{
    logErr("HyperJPG compression failed for tile %d,%d %dx%d", tile.left, tile.top, tile.width(), tile.height());
}

} // namespace

HyperJPGEncoder::HyperJPGEncoder(IBuffer *output, const PixelFormat &clientFormat)
    : JPGEncoder(output, clientFormat, 75), serialCompressor_(makeJpegCompressor())
{
}

HyperJPGEncoder::~HyperJPGEncoder() = default;

bool HyperJPGEncoder::usesTileSet() const
{
    // The debug marks are drawn only by encodeRect, so tile sets are declined while they are
    // wanted.
    return !serverConfig().hyperJpgDebug;
}

void HyperJPGEncoder::splitRect(const Rect &rect, std::vector<Rect> &pieces)
{
    splitIntoTiles(rect, pieces);
}

const Image *HyperJPGEncoder::clientImage(const Rect &rect, const Image *image)
{
    if (!rectFits(rect, image, "hyperjpg"))
        return nullptr;
    // For red-only clients the tiles are compressed from the unconverted image.
    const Image *converted = isRedOnlyFormat(clientFormat()) ? image : toClientFormat(rect, image);
    if (!converted || !converted->hasPixelData()) {
        logErr("HyperJPG: Failed to get converted image");
        return nullptr;
    }
    return converted;
}

bool HyperJPGEncoder::compressTile(JpegCompressor &compressor, const Rect &tile, const Image *image,
                                   const JpegChoice &choice, std::vector<uint8_t> &out)
{
    if (tile.isEmpty() || image->format.bitsPerPixel < 16 || !tileInside(tile, *image))
        return false;
    int q = choice.quality;
    // Tiles below 4096 pixels get at least quality 90: at a chosen quality of 75, a 64 x 63 tile
    // is coded at 90 and a 64 x 64 tile stays at 75.
    if (tile.area() < smallArea && q < 90)
        q = 90;
    compressor.setQuality(q);
    const bool grayJpeg = codesGray() && serverConfig().ownProtocol;
    if (!compressRegion(compressor, tile, *image, grayJpeg, choice.subsampleH, choice.subsampleV, "hyper grey",
                        "hyper rgb"))
        return false;
    // The bytes are copied out because the same compressor goes on to code other tiles.
    out.assign(compressor.data(), compressor.data() + compressor.size());
    return true;
}

bool HyperJPGEncoder::compressTiles(const std::vector<Rect> &tiles, const Image *image, bool parallel,
                                    std::vector<std::vector<uint8_t>> &outputs)
{
    if (parallel && tiles.size() >= 2) {
        std::vector<EncodePool::Job> jobs;
        jobs.reserve(tiles.size());
        for (const Rect &tile : tiles) {
            // The tile is captured by value but the image by pointer, so the image must outlive
            // the run. chooseJpeg is called inside the job and may therefore run for several tiles
            // at once; it must not change state the jobs share.
            jobs.push_back([this, tile, image](JpegCompressor &compressor, std::vector<uint8_t> &out) {
                return compressTile(compressor, tile, image, chooseJpeg(tile, image, grayAllowed_), out);
            });
        }
        if (!pool_.run(jobs, outputs)) {
            logErr("HyperJPG parallel compression failed for %zu tiles", tiles.size());
            return false;
        }
        return true;
    }
    // outputs[i] belongs to tiles[i]; callers rely on this order.
    outputs.resize(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (!compressTile(*serialCompressor_, tiles[i], image, chooseJpeg(tiles[i], image, grayAllowed_),
                          outputs[i])) {
            printTileFailure(tiles[i]);
            return false;
        }
    }
    return true;
}

bool HyperJPGEncoder::encodeTileSet(const std::vector<Rect> &rects, const Image *image,
                                    std::vector<TilePayload> &payloads)
{
    // Cleared before anything can fail, so a failed call leaves no payloads behind.
    payloads.clear();
    if (rects.empty())
        return true;
    // One check and one conversion cover all the tiles, including gaps between them: tiles at
    // columns 0 to 64 and 128 to 192 make the source cover columns 0 to 192.
    Rect bounds = rects.front();
    for (const Rect &r : rects)
        bounds = bounds.united(r);
    const Image *source = clientImage(bounds, image);
    if (!source)
        return false;
    std::vector<std::vector<uint8_t>> &outputs = threadOutputs();
    outputs.clear();
    if (!compressTiles(rects, source, parallel_ && rects.size() >= 2, outputs))
        return false;
    payloads.resize(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        payloads[i].encoding = encodingType();
        // The bytes are moved out, leaving outputs without usable contents; the next set clears it
        // first.
        payloads[i].bytes = std::move(outputs[i]);
    }
    return true;
}

bool HyperJPGEncoder::encodeRect(const Rect &rect, const Image *image)
{
    std::vector<Rect> tiles;
    splitRect(rect, tiles);
    const Image *source = clientImage(rect, image);
    if (!source)
        return false;
    if (serverConfig().hyperJpgDebug)
        return encodeMarkedTiles(tiles, source);
    std::vector<std::vector<uint8_t>> &outputs = threadOutputs();
    if (!compressTiles(tiles, source, parallel_ && tiles.size() >= 2, outputs))
        return false;
    // Writing starts only after every tile has been compressed, so a failure writes no JPEG at
    // all.
    for (const std::vector<uint8_t> &jpeg : outputs)
        writeJpeg(jpeg.data(), jpeg.size());
    return true;
}

bool HyperJPGEncoder::encodeMarkedTiles(const std::vector<Rect> &tiles, const Image *image)
{
    std::vector<uint8_t> jpeg;
    for (const Rect &tile : tiles) {
        // Chosen from the unmarked pixels, so the mark cannot influence the score it shows.
        const JpegChoice choice = chooseJpeg(tile, image, grayAllowed_);
        if (!overlay_)
            overlay_ = std::make_unique<Image>();
        // Rect takes top, left, bottom, right, so the height comes before the width. The tile is
        // compressed from a copy placed at the origin.
        const Rect whole{0, 0, tile.height(), tile.width()};
        const bool inside = !tile.isEmpty() && tileInside(tile, *image);
        if (inside) {
            // The copy's storage is allocated again only when the tile's size or format differs
            // from the last one.
            if (overlay_->width != tile.width() || overlay_->height != tile.height() || overlay_->format != image->format
                || !overlay_->hasPixelData())
                overlay_->allocate(tile.width(), tile.height(), image->format);
            // Marking a copy keeps the mark out of the source image.
            overlay_->copyRect(*image, tile.left, tile.top, whole);
            drawOverlay(whole, overlay_.get(), choice.score);
        }
        if (!inside || !compressTile(*serialCompressor_, whole, overlay_.get(), choice, jpeg)) {
            printTileFailure(tile);
            return false;
        }
        writeJpeg(jpeg.data(), jpeg.size());
    }
    return true;
}

void HyperJPGEncoder::drawOverlay(const Rect &rect, Image *image, float score)
{
    if (!image || !image->mutableData() || rect.isEmpty() || rect.width() < 2 || rect.height() < 2)
        return;
    const PixelFormat &f = image->format;
    uint32_t red = 0, green = 0, blue = 0;
    // A score of 0.3 is shown as cyan, 0.2 as white and 0.1 as green; 0.05 or less leaves all
    // three at 0, which is black.
    if (score > 0.25f)
        green = blue = 255;
    else if (score > 0.15f)
        red = green = blue = 255;
    else if (score > 0.05f)
        green = 255;

    uint32_t marker = 0;
    uint32_t ring = 0;
    if (f.bitsPerPixel == 32) {
        marker = shiftLeft(red, f.redShift) | shiftLeft(green, f.greenShift) | shiftLeft(blue, f.blueShift);
        if (int(f.redShift) + int(f.greenShift) + int(f.blueShift) <= 23) {
            const size_t corner = size_t(rect.top) * image->rowBytes() + size_t(rect.left) * 4;
            const uint32_t spare = readPixelValue(image->data() + corner, f) & ~channelMask(f);
            marker |= spare;
            ring |= spare;
        }
    } else if (f.bitsPerPixel == 16) {
        // Scales 0 to 255 to the channel's range, rounded to nearest: with a maximum of 31, 255
        // becomes (7905 + 127) / 255 = 31.
        marker = shiftLeft((red * f.redMax + 127) / 255, f.redShift)
                 | shiftLeft((green * f.greenMax + 127) / 255, f.greenShift)
                 | shiftLeft((blue * f.blueMax + 127) / 255, f.blueShift);
    } else {
        // Other pixel widths are left unmarked.
        return;
    }
    const size_t bytes = size_t(f.bytesPerPixel());
    for (int32_t dy = 0; dy < 4; ++dy) {
        for (int32_t dx = 0; dx < 4; ++dx) {
            const int32_t x = rect.left + dx;
            const int32_t y = rect.top + dy;
            // A tile under four pixels wide or high gets only part of the mark: a 2 x 2 tile has
            // three ring pixels and one centre pixel.
            if (x >= image->width || y >= image->height)
                continue;
            // The inner 2 x 2 pixels carry the score's colour; the twelve around them form the
            // ring that sets it off from the picture.
            const bool centre = (dx == 1 || dx == 2) && (dy == 1 || dy == 2);
            writePixelValue(image->mutableData() + size_t(y) * image->rowBytes() + size_t(x) * bytes, f,
                            centre ? marker : ring);
        }
    }
}

} // namespace Vymora
