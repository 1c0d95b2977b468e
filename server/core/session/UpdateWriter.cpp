#include "server/core/session/UpdateWriter.h"

#include "server/base/Log.h"
#include "server/base/MoveList.h"
#include "server/base/RectOps.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/base/SteadyClock.h"
#include "server/core/link/LaneSet.h"
#include "server/core/link/LaneTile.h"
#include "server/core/session/CursorState.h"
#include "server/core/session/RfbWire.h"
#include "server/encoders/ClientEncodingPrefs.h"
#include "server/encoders/ColorCache.h"
#include "server/encoders/ColorFilters.h"
#include "server/encoders/EncoderSet.h"
#include "server/encoders/StagingDump.h"
#include "server/trace/FlightRecorder.h"
#include "server/trace/FlightScope.h"

#include <algorithm>
#include <string>
#include <utility>

namespace Vymora {

namespace {

constexpr size_t kMostEncodedRects = 150;
constexpr int32_t kLargestSide = 32767;
constexpr int32_t kUnsetJpegQuality = 100;

bool anyFilterOn()
{
    const ServerConfig &c = serverConfig();
    return c.quantize || c.grayMode || c.colorMatrixOn || c.nightMode;
}

Rect boundingBox(const std::vector<Rect> &rects)
{
    Rect box = rects.front();
    for (const Rect &r : rects)
        box = box.united(r);
    return box;
}

bool sendable(const Rect &r)
{
    return r.width() >= 1 && r.height() >= 1 && r.width() <= kLargestSide && r.height() <= kLargestSide;
}

// A tile-set payload: its byte count first in the own client protocol mode, then its bytes.
void writeTilePayload(IBuffer *out, const Encoder::TilePayload &payload)
{
    if (serverConfig().ownProtocol)
        writeLengthPrefixed(*out, payload.bytes.data(), int(payload.bytes.size()));
    else
        out->writeRaw(payload.bytes.data(), int(payload.bytes.size()));
}

std::vector<LaneTile> &laneTileScratch()
{
    static thread_local std::vector<LaneTile> tiles;
    return tiles;
}

} // namespace

UpdateWriter::UpdateWriter(const std::set<int32_t> &encodingSet, LaneSet &lanes)
    : encodingSet(encodingSet), lanes(lanes)
{
}

bool UpdateWriter::cursorDue(const CursorState &cursor)
{
    return cursor.isReady();
}

bool UpdateWriter::pointerDue() const
{
    return pointerPending && encodingSet.count(Encoding::PointerPos) != 0;
}

void UpdateWriter::queuePointer(uint16_t x, uint16_t y)
{
    pointerPending = true;
    pendingX = x;
    pendingY = y;
    FlightRecorder::instance().mark(FlightSpan::PointerQueued, int32_t(uint32_t(x) * 65536u + y));
}

// A clip that dropped rectangles owes the whole frame, whichever way the update ended.
UpdateWriter::Result UpdateWriter::write(const Job &job)
{
    Image canvas;
    Result result = coversPastFrame(job) ? writeUpdate(onCanvas(job, canvas)) : writeUpdate(job);
    result.fullRefreshOwed = std::exchange(fullRefreshOwed, false);
    result.cursorWritten = std::exchange(cursorWritten, false);
    result.movesTaken = std::exchange(movesTaken, false);
    if (result.outcome == Outcome::Written)
        result.owed = &lists.owed;
    return result;
}

void UpdateWriter::Result::applyTo(DamageRegion &damage, MoveList &moves, CursorState &cursor) const
{
    if (cursorWritten)
        cursor.markWritten();
    if (movesTaken)
        moves.count = 0;
    if (!owed)
        return;
    damage.reset();
    for (const Rect &r : *owed)
        damage.add(r);
}

// A client that cannot be told a new size keeps its framebuffer: where the frame does not reach, it
// must show black, not what the old picture left there. True when this update covers any of that.
bool UpdateWriter::coversPastFrame(const Job &job)
{
    if (job.resizeCapable || job.frame.isNull() ||
        (job.toldWidth <= job.frame.width && job.toldHeight <= job.frame.height))
        return false;
    const Rect told{0, 0, job.toldHeight, job.toldWidth};
    const Rect frame{0, 0, job.frame.height, job.frame.width};
    for (const Rect &r : job.rects) {
        const Rect inside = r.intersected(told);
        if (!inside.isEmpty() && inside.intersected(frame) != inside)
            return true;
    }
    return false;
}

// The job with its frame on a black canvas of the client's framebuffer size. Only updates that reach
// past the frame take it (once after a change of size, and for a request of the whole framebuffer),
// so the canvas lives for the one update.
UpdateWriter::Job UpdateWriter::onCanvas(const Job &job, Image &canvas)
{
    const Rect told{0, 0, job.toldHeight, job.toldWidth};
    canvas.allocate(job.toldWidth, job.toldHeight, job.frame.format);
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), uint8_t(0));
    canvas.copyRect(job.frame, 0, 0, told.intersected(Rect{0, 0, job.frame.height, job.frame.width}));
    return Job{job.out,   job.rects,        canvas,    job.damage,    job.moves,      job.cursor,       job.encoders,
               job.prefs, job.clientFormat, job.color, job.toldWidth, job.toldHeight, job.resizeCapable};
}

UpdateWriter::Result UpdateWriter::writeUpdate(const Job &job)
{
    IBuffer *out = job.out;
    const int64_t startBytes = out->totalWritten();
    const bool cursor = cursorDue(job.cursor);
    const bool pointer = pointerDue();
    if (job.rects.empty())
        return writeWithoutPixels(job, cursor, pointer);
    Encoder *encoder = chooseEncoder(job);
    lists.work.rects.clear();
    lists.work.rects.reserve(4 * job.rects.size());
    if (!encoder || job.frame.isNull())
        return {};
    lists.moves = job.moves;
    buildWorkList(job, encoder);
    const Image *image = imageToEncode(job, encoder);
    const int64_t movedArea = noteMoves(lists.moves, encoder);
    const bool named = lookUpNamedTiles(job, encoder, image);
    if (encoder->usesTileSet() && !encodeTileSet(encoder, image, named))
        return {named ? Outcome::Dropped : Outcome::Held};

    const bool laneMode = laneModeFor(encoder, lists.tiles.size(), named);
    ++updateNumber_;
    const int count = lists.moves.count + (updateMarkEnabled ? 1 : 0) + (cursor ? 1 : 0) + (pointer ? 1 : 0) +
                      (laneMode ? 0 : int(lists.work.rects.size()));
    writeUpdateHeader(*out, count);
    writeMoves(out, lists.moves);
    if (updateMarkEnabled)
        writeUpdateMark(out, job.frame, encoder, laneMode ? uint16_t(lists.tiles.size()) : 0);
    // The cursor and the pointer go before the encoded rectangles: a viewer may still be decoding
    // those on other threads when it meets the cursor, and some decode the cursor's pixels in a
    // pixel format of their own there, under the feet of the rectangles still in flight.
    writeCursorAndPointer(out, job.cursor, cursor, pointer);
    int64_t laneBytes = 0;
    if (laneMode ? !sendTilesOnLanes(laneBytes) : !writeWorkRects(out, encoder, image, named))
        return {Outcome::Dropped};
    {
        FlightScope span(FlightSpan::Write);
        out->flush();
    }
    markNamedTiles();
    inspectUpdate(job, encoder);
    keepOwed(job, movedArea);
    return {Outcome::Written, out->totalWritten() + laneBytes - startBytes};
}

// With nothing to encode: the cursor and the pointer when either is due, else tile checks.
UpdateWriter::Result UpdateWriter::writeWithoutPixels(const Job &job, bool cursor, bool pointer)
{
    if (cursor || pointer) {
        writeUpdateHeader(*job.out, (cursor ? 1 : 0) + (pointer ? 1 : 0));
        writeCursorAndPointer(job.out, job.cursor, cursor, pointer);
        job.out->flush();
        return {Outcome::Answered};
    }
    Encoder *encoder = job.encoders ? job.encoders->current() : nullptr;
    return {sendTileChecks(*job.out, encoder, job.frame) ? Outcome::Answered : Outcome::Held};
}

Encoder *UpdateWriter::chooseEncoder(const Job &job)
{
    if (!job.encoders)
        return nullptr;
    Encoder *encoder = job.encoders->select(job.prefs.preferred());
    return encoder ? encoder : job.encoders->select(0);
}

// The moves went out (as CopyRects, or as pixels of the work list): none is left for the session.
void UpdateWriter::takeMoves()
{
    lists.moves.count = 0;
    movesTaken = true;
}

// No client may see anything outside the size it knows (one that cannot be told a new size, or one
// told a size before the first frame of it came): copies that reach past it are sent as pixels instead,
// after the update's own rectangles.
void UpdateWriter::keepMovesInsideToldSize(const Job &job, std::vector<Rect> &work, Encoder *encoder)
{
    const MoveList &moves = lists.moves;
    const Rect told{0, 0, job.toldHeight, job.toldWidth};
    for (int32_t i = 0; i < moves.count && i < MoveList::kMaxMoves; ++i) {
        const CopyMove &m = moves.moves[i];
        if (m.destination().intersected(told) != m.destination() || m.source().intersected(told) != m.source()) {
            DamageRegion region;
            moves.addToRegion(region);
            for (const Rect &r : region.rects)
                encoder->splitRect(r, work);
            takeMoves();
            return;
        }
    }
}

void UpdateWriter::buildWorkList(const Job &job, Encoder *encoder)
{
    std::vector<Rect> &work = lists.work.rects;
    if (encoder->wantsWholeFrame()) {
        work.push_back(Rect{0, 0, job.frame.height, job.frame.width});
        takeMoves();
    } else {
        for (const Rect &r : job.rects)
            encoder->splitRect(r, work);
        keepMovesInsideToldSize(job, work, encoder);
    }
    clipWorkList(job, work);
    lists.work.makeDisjoint();
    lists.deferred.clear();
    if (!work.empty() && lists.work.keepLargest(kMostEncodedRects, lists.deferred))
        FlightRecorder::markClamped(FlightSpan::Deferred, int64_t(lists.deferred.size()));
}

// A size switch leaves rects of the old size queued for many updates: the run of updates that clip
// is one line, with its count, once an update needs no clipping or the size changes again.
void UpdateWriter::noteClipped(const Image &frame, size_t dropped)
{
    const bool sameSize = frame.width == clippedWidth && frame.height == clippedHeight;
    if (clippedInRun > 0 && (dropped == 0 || !sameSize)) {
        logOut("clipped " + std::to_string(clippedInRun) + " rect(s) to the current framebuffer (" +
               std::to_string(clippedWidth) + "x" + std::to_string(clippedHeight) + ")");
        clippedInRun = 0;
    }
    if (dropped == 0)
        return;
    clippedInRun += dropped;
    clippedWidth = frame.width;
    clippedHeight = frame.height;
    fullRefreshOwed = true;
}

void UpdateWriter::clipWorkList(const Job &job, std::vector<Rect> &work)
{
    const Rect frameBound{0, 0, job.frame.height, job.frame.width};
    size_t kept = 0;
    for (const Rect &r : work) {
        const Rect clipped = r.intersected(frameBound);
        if (sendable(clipped))
            work[kept++] = clipped;
    }
    const size_t dropped = work.size() - kept;
    work.resize(kept);
    noteClipped(job.frame, dropped);
    // Nothing goes past the size the client was told. A client that can be told a new size may still
    // be ahead of the frame held: the server's notice can come before the first frame of its size.
    const Rect told{0, 0, job.toldHeight, job.toldWidth};
    kept = 0;
    bool cut = false;
    for (const Rect &r : work) {
        const Rect clipped = r.intersected(told);
        cut = cut || clipped != r;
        if (!clipped.isEmpty())
            work[kept++] = clipped;
    }
    work.resize(kept);
    if (cut && !job.resizeCapable && !toldClipLogged) {
        toldClipLogged = true;
        logOut("client doesn't support resolution updates: updates are clipped to its framebuffer (" +
               std::to_string(job.toldWidth) + "x" + std::to_string(job.toldHeight) + ")");
    }
}

bool UpdateWriter::holdsConvertedFrame() const
{
    return convertedImage.hasPixelData() || lists.matrixSource.hasPixelData();
}

void UpdateWriter::dropConvertedFrame()
{
    convertedImage = Image();
    lists.matrixSource = Image();
}

const Image *UpdateWriter::imageToEncode(const Job &job, Encoder *encoder)
{
    const bool convert = (!encoder->takesNativeImage() && job.clientFormat != job.frame.format) || anyFilterOn();
    if (!convert)
        return &job.frame;
    const std::vector<Rect> &work = lists.work.rects;
    if (!work.empty()) {
        convertRect = boundingBox(work);
        prepareFrame(job.frame, convertedImage, convertRect, lists.matrixSource, job.clientFormat, job.color);
    }
    return &convertedImage;
}

void UpdateWriter::prepareFrame(const Image &source, Image &target, const Rect &rect, Image &matrixCopy,
                                const PixelFormat &clientFormat, ColorCache &color)
{
    FlightScope span(FlightSpan::Convert);
    if (!target.hasPixelData() || target.isNull() || target.external || target.width != source.width ||
        target.height != source.height || target.format != clientFormat)
        target.allocate(source.width, source.height, clientFormat);
    const ServerConfig &config = serverConfig();
    const Image *from = &source;
    if (config.colorMatrixOn) {
        if (matrixCopy.isNull() || matrixCopy.external || matrixCopy.width != source.width ||
            matrixCopy.height != source.height || matrixCopy.format != source.format)
            matrixCopy.allocate(source.width, source.height, source.format);
        matrixCopy.copyRect(source, rect.left, rect.top, rect);
        applyColorMatrix(rect, matrixCopy);
        from = &matrixCopy;
    }
    if (config.grayMode) {
        applyGrayscale(rect, target, *from, config.grayRed, config.grayGreen, config.grayBlue);
    } else if (clientFormat == from->format) {
        target.copyRect(*from, rect.left, rect.top, rect);
    } else {
        color.between(clientFormat, from->format).translate(rect, target, *from);
    }
    if (config.nightMode)
        applyNightMode(rect, target);
    if (config.quantize)
        applyQuantize(rect, target);
}

int64_t UpdateWriter::noteMoves(const MoveList &moves, Encoder *encoder)
{
    int64_t area = 0;
    for (int32_t i = 0; i < moves.count && i < MoveList::kMaxMoves; ++i) {
        const CopyMove &m = moves.moves[i];
        const int32_t w = m.right - m.left, h = m.bottom - m.top;
        encoder->noteCopy(m.left - m.dx, m.top - m.dy, m.left, m.top, w, h);
        if (w > 0 && h > 0)
            area += int64_t(w) * h;
    }
    return area;
}

// JPEG tiles go by name when the client keeps them: each rect of W is looked up in the image to
// encode. False when named tiles are not in use for this update.
bool UpdateWriter::lookUpNamedTiles(const Job &job, Encoder *encoder, const Image *image)
{
    lists.named.clear();
    if (!namedTilesEnabled || encoder->encodingType() != Encoding::Jpeg)
        return false;
    const int32_t quality = job.encoders ? job.encoders->jpegQuality() : kUnsetJpegQuality;
    for (const Rect &r : lists.work.rects)
        lists.named.push_back(namedTiles.lookup(*image, r, quality));
    return true;
}

// The payloads of a tile-set encoder for the tiles the client does not hold, made before anything of
// the update is written. False ends the update: it stays due with its damage for the next attempt,
// unless its lookups already named tiles the client was never sent, which drops the link.
bool UpdateWriter::encodeTileSet(Encoder *encoder, const Image *image, bool named)
{
    FlightScope span(FlightSpan::Encode);
    lists.tiles.clear();
    for (size_t i = 0; i < lists.work.rects.size(); ++i)
        if (!named || !lists.named[i].hit)
            lists.tiles.push_back(lists.work.rects[i]);
    lists.payloads.clear();
    if (lists.tiles.empty())
        return true;
    if (encoder->encodeTileSet(lists.tiles, image, lists.payloads) && lists.payloads.size() == lists.tiles.size())
        return true;
    logErr("encoder produced nothing for " + std::to_string(lists.tiles.size()) + " tiles - dropping this update");
    return false;
}

void UpdateWriter::writeMoves(IBuffer *out, const MoveList &moves)
{
    for (int32_t i = 0; i < moves.count && i < MoveList::kMaxMoves; ++i) {
        const CopyMove &m = moves.moves[i];
        writeCopyRect(*out, m.destination(), m.left - m.dx, m.top - m.dy);
    }
}

// The mark leaves before any tile of its update.
void UpdateWriter::writeUpdateMark(IBuffer *out, const Image &frame, Encoder *encoder, uint16_t laneTiles)
{
    TileChecks checks;
    collectTileChecks(checks, encoder, frame);
    TileCheckSweep::writeMark(*out, laneTiles, encoder->wantsWholeFrame(), updateNumber_, checks);
    out->flush();
}

void UpdateWriter::collectTileChecks(TileChecks &checks, Encoder *encoder, const Image &frame)
{
    tileSweep.collectTileChecks(checks, encoder, frame.width, frame.height, steadyNowNs());
}

bool UpdateWriter::sendTileChecks(IBuffer &out, Encoder *encoder, const Image &frame)
{
    return tileSweep.sendTileChecks(out, updateMarkEnabled, encoder, frame.width, frame.height, updateNumber_,
                                    steadyNowNs());
}

int64_t UpdateWriter::idleMarkDueInNs(Encoder *encoder, const Image &frame) const
{
    return tileSweep.idleMarkDueInNs(updateMarkEnabled, encoder, frame.width, frame.height, steadyNowNs());
}

// Named tiles travel in-band only: the client's table follows the order of the session's stream.
bool UpdateWriter::laneModeFor(Encoder *encoder, size_t tileCount, bool named) const
{
    return lanes.isReady() && lanes.count() > 0 && encoder->usesTileSet() && !named && tileCount > 0 &&
           updateMarkEnabled;
}

// False when the stream cannot go on: the tiles could not all go onto the lanes.
bool UpdateWriter::sendTilesOnLanes(int64_t &laneBytes)
{
    if (packLanePayloads(lists.tiles, lists.payloads, updateNumber_, laneBytes))
        return true;
    logErr("a lane would not take this update's tiles - dropping the session rather than stranding them");
    return false;
}

bool UpdateWriter::packLanePayloads(const std::vector<Rect> &rects, const std::vector<Encoder::TilePayload> &payloads,
                                    uint32_t number, int64_t &bytes)
{
    std::vector<LaneTile> &tiles = laneTileScratch();
    tiles.clear();
    for (size_t i = 0; i < rects.size() && i < payloads.size(); ++i) {
        const Rect &r = rects[i];
        LaneTile tile;
        tile.updateNumber = number;
        tile.x = uint16_t(r.left);
        tile.y = uint16_t(r.top);
        tile.w = uint16_t(r.width());
        tile.h = uint16_t(r.height());
        tile.encoding = payloads[i].encoding;
        tile.length = uint32_t(payloads[i].bytes.size());
        tile.payload = payloads[i].bytes.data();
        tiles.push_back(tile);
        bytes += int64_t(tile.length) + LaneTile::kHeaderBytes;
    }
    return !lanes.anyDead() && lanes.sendTiles(tiles);
}

// False when the stream cannot go on: an encoder failed halfway through the update. With named tiles
// a held tile is its id alone; a new one is its id and then the payload an encoding-21 rect would carry.
bool UpdateWriter::writeWorkRects(IBuffer *out, Encoder *encoder, const Image *image, bool named)
{
    FlightScope span(FlightSpan::Encode);
    const bool tileSet = encoder->usesTileSet();
    size_t k = 0;
    for (size_t i = 0; i < lists.work.rects.size(); ++i) {
        const Rect &r = lists.work.rects[i];
        if (!sendable(r))
            logErr("BUG: unsendable rect (" + std::to_string(r.width()) + "x" + std::to_string(r.height()) +
                   ") survived filtering; sending it anyway to keep the rect count honest");
        if (named) {
            const NamedTileCache::Result &tile = lists.named[i];
            writeRectHeader(*out, r, tile.hit ? Encoding::NamedTile : Encoding::NewNamedTile);
            out->writeU64(tile.id);
            if (tile.hit) {
                ++tilesSentByName;
                continue;
            }
            ++tilesSentNew;
        } else {
            writeRectHeader(*out, r, tileSet ? lists.payloads[k].encoding : encoder->encodingType());
        }
        if (tileSet) {
            writeTilePayload(out, lists.payloads[k++]);
            continue;
        }
        if (!encoder->encodeRect(r, image)) {
            logErr("encoder wrote no payload for rect " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                   std::to_string(r.width()) + "x" + std::to_string(r.height()) +
                   " - dropping the session rather than desyncing the stream");
            return false;
        }
    }
    return true;
}

void UpdateWriter::markNamedTiles()
{
    if (tilesSentByName != 0)
        FlightRecorder::markClamped(FlightSpan::TileNamed, tilesSentByName);
    if (tilesSentNew != 0)
        FlightRecorder::markClamped(FlightSpan::TileSent, tilesSentNew);
    tilesSentByName = 0;
    tilesSentNew = 0;
}

void UpdateWriter::writeCursorAndPointer(IBuffer *out, const CursorState &cursor, bool cursorRect, bool pointer)
{
    if (cursorRect) {
        cursor.writeShape(*out);
        cursorWritten = true;
    }
    if (!pointer || !pointerDue())
        return;
    writeRectHeader(*out, Rect{pendingY, pendingX, pendingY, pendingX}, Encoding::PointerPos);
    sentX = pendingX;
    sentY = pendingY;
    FlightRecorder::markClamped(FlightSpan::PointerSent, int64_t(sentX) * 65536 + sentY);
    pointerPending = false;
}

// The staging dumps and the damage audit of a written update, while its work list, deferred rects,
// moves and damage are still as the update left them. One check each when they are off.
void UpdateWriter::inspectUpdate(const Job &job, Encoder *encoder)
{
    const StagingDump &dumps = StagingDump::process();
    if (dumps.enabled())
        dumps.stageUpdate(updateNumber_, job.frame, encoder, lists.work.rects);
    if (DamageAudit::enabled())
        damageAudit.audit(job.frame, updateNumber_, lists.work.rects, lists.deferred, lists.moves, job.damage);
}

// What went out is no longer owed; everything else of the damage is, as far as the frame and the
// client's framebuffer reach: the deferred rects, and the changes outside the area the update answered
// (a client that asked for a part of the frame is still owed what changed elsewhere).
void UpdateWriter::keepOwed(const Job &job, int64_t movedArea)
{
    DamageRegion owed;
    if (!job.damage.isEmpty())
        owed = subtractRegion(job.damage, lists.work);
    owed.clip(Rect{0, 0, std::min(job.frame.height, job.toldHeight), std::min(job.frame.width, job.toldWidth)});
    lists.owed.assign(owed.rects.begin(), owed.rects.end());
    for (const Rect &r : lists.deferred)
        if (!r.isEmpty())
            lists.owed.push_back(r);
    deferredPending_ = !lists.deferred.empty();
    if (lists.moves.count > 0)
        FlightRecorder::markClamped(FlightSpan::Copied, movedArea);
    takeMoves();
}

} // namespace Vymora
