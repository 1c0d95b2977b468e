/*
 * Sends image tiles as gray, coding a set of them in a worker pool and keeping a model of the
 * tiles whose exact pixels the client holds. For each set the session thread copies the known
 * parts of the model into tasks, the jobs convert and code their own tile, and the session thread
 * then collects payloads and updates the model in rect order. Since jobs touch only their own task
 * and the image, the model needs no lock. Single rects, copies and resets also adjust the model,
 * because a wrong one would give deltas the client cannot decode.
 */
#include "server/encoders/GrayEncoder.h"

#include "server/base/IBuffer.h"
#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/encoders/GrayLevels.h"
#include "server/encoders/JpegChooser.h"
#include "server/encoders/JpegCompressor.h"
#include "server/encoders/StagingDump.h"
#include "server/encoders/TileSplit.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace Vymora {

namespace {

// Counted in successful, non-empty tile sets, not in tiles.
const uint64_t statsPeriod = 120;

// The codec of the calling thread, made on its first tile and freed when the thread ends.
GrayCodec &threadCodec()
{
    thread_local std::unique_ptr<GrayCodec> codec;
    if (!codec)
        codec = std::make_unique<GrayCodec>();
    return *codec;
}

} // namespace

GrayEncoder::GrayEncoder(IBuffer *output, const PixelFormat &clientFormat, int quality, int workers)
    : Encoder(output, clientFormat), pool_(workers), quality_(quality)
{
}

GrayEncoder::~GrayEncoder() = default;

void GrayEncoder::splitRect(const Rect &rect, std::vector<Rect> &pieces)
{
    splitIntoTiles(rect, pieces);
}

bool GrayEncoder::encodeTile(GrayTileTask &task, const Rect &tile, const Image *image, std::vector<uint8_t> &out)
{
    toGray(image, tile, task.gray);
    // The quality is chosen for each tile from the image; quality_ serves encodeRect only.
    const int quality = chooseJpeg(tile, image, false).quality;
    GrayTileResult result;
    if (!threadCodec().codeTile(task.gray.data(), tile.width(), tile.height(), tile.width(), task.reference, quality,
                                result))
        return false;
    out = std::move(result.bytes);
    task.kind = result.kind;
    // Only the fact is kept, not the pointer: for a solid tile it leads into this thread's codec,
    // which the next tile overwrites. The task's gray buffer holds the same pixels, as the tile is
    // coded with a stride equal to its width.
    task.hasNewReference = result.newReference != nullptr;
    return true;
}

// The model is copied into the tasks here, on the session thread; the jobs never see it. Each job
// reads the image, which stays unchanged until the batch is done.
void GrayEncoder::prepareTasks(const std::vector<Rect> &rects, const Image *image)
{
    // Sized before the loop because each job holds a reference to its task; growing the vector
    // later could move the tasks and leave those references dangling.
    tasks_.resize(rects.size());
    jobs_.clear();
    for (size_t i = 0; i < rects.size(); ++i) {
        const Rect &r = rects[i];
        GrayTileTask &task = tasks_[i];
        // Tasks carry over from the previous set, so a stale reference would otherwise allow a
        // delta against the wrong pixels.
        task.reference = nullptr;
        task.hasNewReference = false;
        if (reference_.isKnown(r.left, r.top, r.width(), r.height())) {
            reference_.copyBlock(r.left, r.top, r.width(), r.height(), task.referenceCopy);
            task.reference = task.referenceCopy.data();
        }
        // The compressor offered by the pool is ignored, since the thread's own codec brings one.
        jobs_.push_back([&task, r, image](JpegCompressor &, std::vector<uint8_t> &out) {
            return encodeTile(task, r, image, out);
        });
    }
}

void GrayEncoder::takeResults(const std::vector<Rect> &rects, std::vector<TilePayload> &payloads)
{
    ++stats_.frames;
    payloads.resize(rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        const Rect &r = rects[i];
        GrayTileTask &task = tasks_[i];
        // Output, task and rect with the same index belong together.
        payloads[i].encoding = grayTileEncoding(task.kind);
        payloads[i].bytes = std::move(outputs_[i]);
        ++stats_.tiles;
        stats_.noReference += task.reference ? 0 : 1;
        stats_.bytes += payloads[i].bytes.size();
        switch (task.kind) {
        case GrayTileKind::Solid: ++stats_.solid; break;
        case GrayTileKind::Lossless: ++stats_.lossless; break;
        case GrayTileKind::Delta: ++stats_.delta; break;
        default: ++stats_.jpeg; break;
        }
        // Stores the exact pixels after a solid, lossless or delta tile. A JPEG tile makes the
        // block unknown, so its next coding has no reference and cannot be a delta. The model
        // changes before anything is sent and so relies on the payloads reaching the client in
        // order.
        if (task.hasNewReference)
            reference_.store(r.left, r.top, r.width(), r.height(), task.gray.data());
        else
            reference_.forget(r.left, r.top, r.width(), r.height());
    }
}

bool GrayEncoder::encodeTileSet(const std::vector<Rect> &rects, const Image *image, std::vector<TilePayload> &payloads)
{
    payloads.clear();
    if (rects.empty())
        return true;
    // The whole set is checked before any work, so one bad rect refuses it with the model
    // untouched.
    for (const Rect &r : rects) {
        if (!rectFits(r, image, "gray"))
            return false;
    }
    // The model is indexed by image coordinates and row width, so it cannot outlive a change of
    // size.
    if (image->width != reference_.width || image->height != reference_.height)
        reference_.reset(image->width, image->height);
    prepareTasks(rects, image);

    outputs_.clear();
    const auto start = std::chrono::steady_clock::now();
    // A single tile has nothing to share among workers and is run serially.
    const bool ok = rects.size() < 2 ? pool_.runSerial(jobs_, outputs_) : pool_.run(jobs_, outputs_);
    stats_.codeMicros += uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() / 1000);
    // Returning before takeResults leaves payloads empty and the model as it was, matching a
    // client that received nothing.
    if (!ok || outputs_.size() != rects.size()) {
        logErr("grayscale coder produced nothing for %zu tiles", rects.size());
        return false;
    }
    takeResults(rects, payloads);
    if (stats_.frames >= statsPeriod)
        printStats();
    return true;
}

bool GrayEncoder::encodeRect(const Rect &rect, const Image *image)
{
    // rectFits accepts an empty rect, so emptiness is tested separately; there would be nothing to
    // compress.
    if (!image || rect.isEmpty() || !rectFits(rect, image, "gray"))
        return false;
    std::vector<uint8_t> gray;
    toGray(image, rect, gray);
    JpegCompressor compressor;
    compressor.setQuality(std::clamp(quality_, 1, 100));
    if (!compressor.compressGray(gray.data(), rect.width(), rect.height(), rect.width()))
        return false;
    // The payload is the JPEG's length in 32 bits, then its bytes.
    output_->writeU32(uint32_t(compressor.size()));
    output_->writeRaw(compressor.data(), int(compressor.size()));
    // The client now shows lossy pixels here, so no later delta may build on the old ones.
    reference_.forget(rect.left, rect.top, rect.width(), rect.height());
    return true;
}

void GrayEncoder::resetReference()
{
    // Clearing the flags is enough: the plane keeps its size and old bytes, which are not used
    // while their flag is 0.
    std::fill(reference_.known.begin(), reference_.known.end(), uint8_t(0));
}

void GrayEncoder::noteCopy(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h)
{
    // The client moves its own pixels, so the model has to follow at the same point in the order
    // of updates.
    reference_.move(srcX, srcY, dstX, dstY, w, h);
}

uint32_t GrayEncoder::referenceCrc(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!reference_.isKnown(x, y, w, h))
        return 0;
    uLong crc = crc32(0, nullptr, 0);
    // Feeding the rows one after another gives the same CRC as the block laid out back to back,
    // which is the form compressDelta checksums.
    for (int32_t row = y; row < y + h; ++row)
        crc = crc32(crc, reference_.plane.data() + size_t(row) * size_t(reference_.width) + size_t(x), uInt(w));
    // Since 0 stands for no model, a real checksum of 0 is reported as 1.
    return crc == 0 ? 1 : uint32_t(crc);
}

void GrayEncoder::dumpStage(const char *name, unsigned update)
{
    if (reference_.plane.empty() || !stageDir())
        return;
    const size_t n = reference_.plane.size();
    std::vector<uint8_t> picture(n), known(n);
    for (size_t i = 0; i < n; ++i) {
        // Unknown pixels are drawn as 0, which a known black pixel also is; the second picture,
        // 255 for known and 0 for unknown, tells them apart.
        picture[i] = reference_.known[i] ? reference_.plane[i] : 0;
        known[i] = reference_.known[i] ? 255 : 0;
    }
    const int32_t w = reference_.width, h = reference_.height;
    dumpGray(name, update, picture.data(), w, h, w);
    dumpGray((std::string(name) + "-known").c_str(), update, known.data(), w, h, w);
}

void GrayEncoder::printStats()
{
    if (stats_.tiles == 0)
        return;
    if (serverConfig().profile) {
        const GrayStats &s = stats_;
        logOut("gray: %llu tiles over %llu frames, %llu KB  solid %llu  lossless %llu  delta %llu  jpeg %llu"
               "  no reference %llu  code %llums",
               (unsigned long long)s.tiles, (unsigned long long)s.frames, (unsigned long long)(s.bytes / 1024),
               (unsigned long long)s.solid, (unsigned long long)s.lossless, (unsigned long long)s.delta,
               (unsigned long long)s.jpeg, (unsigned long long)s.noReference,
               (unsigned long long)(s.codeMicros / 1000));
    }
    // Done with profiling off as well, so the counters start again after each period.
    stats_ = GrayStats();
}

} // namespace Vymora
