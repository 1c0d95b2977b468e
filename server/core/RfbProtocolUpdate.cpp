// RfbProtocol's update path: frames and damage from the capture hub, the conversion into the client's
// format, the FramebufferUpdate messages and the send window.
#include "server/core/RfbProtocol.h"

#include "server/core/FlightRecorder.h"
#include "server/core/FlightScope.h"
#include "server/core/ILink.h"
#include "server/core/Log.h"
#include "server/core/PooledFrame.h"
#include "server/core/RfbNumbers.h"
#include "server/core/RfbWire.h"
#include "server/core/ServerConfig.h"
#include "server/core/StagingDump.h"
#include "server/core/SteadyClock.h"
#include "server/encoders/ColorFilters.h"
#include "server/encoders/Encoder.h"
#include "server/platform/SysCapture.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace Vymora {

namespace {

constexpr size_t kMostEncodedRects = 150;
constexpr int32_t kLargestSide = 32767;
constexpr size_t kScratchKeep = 512;
constexpr size_t kScratchReserve = 256;
constexpr int32_t kUnsetJpegQuality = 100;
constexpr int kSmallWaitMs = 4;
constexpr int kDrainWaitMs = 5;

using Clock = std::chrono::steady_clock;

// Sets a flag for the life of a scope and clears it on every way out.
class FlagScope {
public:
    explicit FlagScope(bool &flag) : flag(flag) { flag = true; }
    ~FlagScope() { flag = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &flag;
};

// Marks carry unsigned 32-bit values in the recorder's signed field.
void mark(uint16_t span, int64_t value)
{
    const int64_t clamped = value < 0 ? 0 : value > int64_t(0xFFFFFFFF) ? int64_t(0xFFFFFFFF) : value;
    FlightRecorder::instance().mark(span, int32_t(uint32_t(clamped)));
}

bool damageLogOn()
{
    static const bool on = std::getenv("VY_DAMAGE_LOG") != nullptr;
    return on;
}

int64_t totalArea(const std::vector<Rect> &rects)
{
    int64_t sum = 0;
    for (const Rect &r : rects)
        sum += r.area();
    return sum;
}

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

} // namespace

void RfbProtocol::clearScratchRects(std::vector<Rect> &rects)
{
    rects.clear();
    if (rects.capacity() > kScratchKeep) {
        std::vector<Rect>().swap(rects);
        rects.reserve(kScratchReserve);
    }
}

bool RfbProtocol::updateWorkPending() const
{
    return deferredPending || fullRefreshPending || resizePending || (updateRequested && !incremental);
}

bool RfbProtocol::cursorDue() const
{
    return cursor.isReady();
}

bool RfbProtocol::pointerDue() const
{
    return pointerPending && encodingSet.count(Encoding::PointerPos) != 0;
}

bool RfbProtocol::resizeCapable() const
{
    return encodingSet.count(Encoding::ScreenLayout) != 0 || encodingSet.count(Encoding::DesktopSize) != 0;
}

bool RfbProtocol::announced(int32_t width, int32_t height) const
{
    return resizePending ? width == resizeWidth && height == resizeHeight
                         : width == toldWidth && height == toldHeight;
}

// ---- Frames and damage ----

bool RfbProtocol::fetchFrame()
{
    if (!capture)
        return false;
    FrameDelta delta = capture->collectSince(subscriber.lastSequence);
    if (!delta.frame)
        return false;
    const Image &pixels = delta.frame->image;
    const bool resized = frame ? pixels.width != frame->image.width || pixels.height != frame->image.height
                               : pixels.width != toldWidth || pixels.height != toldHeight;
    frame = std::move(delta.frame);
    // The first frame of a new size carries its own notice, ahead of its pixels: the server's notice
    // comes from a poll on the main thread, which the grabs of a large desktop hold up for seconds.
    // That notice may have gone out before this frame came, so the frame is owed whole either way.
    // The frames have the last word on the size: a notice they contradict is put right.
    if (resized || (resizeCapable() && !announced(pixels.width, pixels.height)))
        sendResolution(pixels.width, pixels.height);
    if (resized)
        fullRefreshPending = true;
    frameImage.wrap(pixels.data(), pixels.width, pixels.height, pixels.format);

    if (!copyRectEnabled) {
        delta.moves.addToRegion(damage);
        delta.moves.count = 0;
    }
    if (!moves.merge(delta.moves, damage)) {
        moves.addToRegion(damage);
        moves.count = 0;
        delta.moves.addToRegion(damage);
    }
    for (const Rect &r : delta.damage.rects)
        damage.add(r);
    if (damageSinceNs == 0 && (!damage.isEmpty() || moves.count > 0))
        damageSinceNs = delta.timeNs;
    if (delta.fullRefresh) {
        fullRefreshPending = true;
        moves.addToRegion(damage);
        moves.count = 0;
        mark(FlightSpan::Refresh, 0);
    }
    return true;
}

void RfbProtocol::collectDamage(std::vector<Rect> &list, bool incrementalRequest)
{
    if (!incrementalRequest) {
        moves.count = 0;
        list.push_back(request);
        return;
    }
    for (int32_t i = 0; i < moves.count && i < MoveList::kMaxMoves; ++i) {
        const CopyMove &m = moves.moves[i];
        if (m.left < request.left || m.top < request.top || m.right > request.right || m.bottom > request.bottom) {
            moves.addToRegion(damage);
            moves.count = 0;
            break;
        }
    }
    if (damage.isEmpty())
        return;
    DamageRegion copy;
    copy.rects = damage.rects;
    copy.mergePercent = damage.mergePercent;
    copy.compactAt = damage.compactAt;
    copy.clip(request);
    if (copy.isEmpty())
        return;
    const size_t countBefore = copy.rects.size();
    const int64_t areaBefore = totalArea(copy.rects);
    copy.mergePercent = sessionMergePercent;
    copy.limit();
    if (damageLogOn()) {
        const int64_t areaAfter = totalArea(copy.rects);
        const int64_t growth = areaBefore == 0 ? 0 : (areaAfter - areaBefore) * 100 / areaBefore;
        logErr("[merge] in rects=" + std::to_string(countBefore) + " px=" + std::to_string(areaBefore) +
               " -> out rects=" + std::to_string(copy.rects.size()) + " px=" + std::to_string(areaAfter) + " (+" +
               std::to_string(growth) + "%)");
    }
    list.insert(list.end(), copy.rects.begin(), copy.rects.end());
}

void RfbProtocol::prepareFrame(const Image &source, Image &target, const Rect &rect, Image &matrixCopy)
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
        sessionColor.between(clientFormat, from->format).translate(rect, target, *from);
    }
    if (config.nightMode)
        applyNightMode(rect, target);
    if (config.quantize)
        applyQuantize(rect, target);
}

// ---- One update ----

void RfbProtocol::sendUpdate(std::vector<Rect> &rects)
{
    if (!updateRequested || !link)
        return;
    // Set while this update is built; every way out clears it.
    const FlagScope open(updateOpen);
    IBuffer *out = link->buffer();
    const int64_t startBytes = out->totalWritten();
    if (fullRefreshPending)
        takeFullRefresh(rects);
    if (resizePending && notifyResize(out))
        return;
    const bool cursor = cursorDue();
    const bool pointer = pointerDue();
    if (rects.empty()) {
        finishTailOnlyUpdate(out, cursor, pointer);
        return;
    }
    Encoder *encoder = chooseEncoder();
    UpdateLists &lists = updateLists;
    lists.work.rects.clear();
    lists.work.rects.reserve(4 * rects.size());
    if (!encoder || frameImage.isNull())
        return;
    buildWorkList(rects, encoder, lists);
    const Image *image = imageToEncode(encoder, lists);
    const int64_t movedArea = noteMoves(encoder);
    const bool named = lookUpNamedTiles(encoder, image, lists);
    if (encoder->usesTileSet() && !encodeTileSet(encoder, image, named, lists))
        return;

    const bool laneMode = laneModeFor(encoder, lists.tiles.size(), named);
    ++updateNumber;
    const int count = moves.count + (updateMarkEnabled ? 1 : 0) + (cursor ? 1 : 0) + (pointer ? 1 : 0) +
                      (laneMode ? 0 : int(lists.work.rects.size()));
    writeUpdateHeader(out, count);
    writeMoves(out);
    if (updateMarkEnabled)
        writeUpdateMark(out, laneMode ? uint16_t(lists.tiles.size()) : 0, encoder->wantsWholeFrame());
    // The cursor and the pointer go before the encoded rectangles: a viewer may still be decoding
    // those on other threads when it meets the cursor, and some decode the cursor's pixels in a
    // pixel format of their own there, under the feet of the rectangles still in flight.
    writeTailRects(out, cursor, pointer);
    int64_t laneBytes = 0;
    if (laneMode ? !sendTilesOnLanes(laneBytes, lists) : !writeWorkRects(out, encoder, image, named, lists))
        return;
    {
        FlightScope span(FlightSpan::Write);
        out->flush();
    }
    markNamedTiles();
    inspectUpdate(encoder, lists);
    finishUpdate(out->totalWritten() + laneBytes - startBytes, movedArea, lists);
}

// The whole of the frame the session holds, which is what it encodes: after a change of size the
// source may already be at another size, or (a capture that restarts after a turn) still tell the old.
void RfbProtocol::takeFullRefresh(std::vector<Rect> &rects)
{
    int32_t width = frameImage.width, height = frameImage.height;
    if (frameImage.isNull() && capture) {
        CaptureContext::LockedSource locked = capture->lockSource();
        if (SysCapture *source = locked.get())
            source->frameSize(width, height);
    }
    rects.assign(1, Rect{0, 0, height, width});
    fullRefreshPending = false;
    moves.count = 0;
}

// True when the notice went out as an update of its own.
bool RfbProtocol::notifyResize(IBuffer *out)
{
    if (!resizeCapable()) {
        logOut("client doesn't support resolution updates, clearing flag");
        resizePending = false;
        return false;
    }
    writeUpdateHeader(out, 1);
    if (encodingSet.count(Encoding::ScreenLayout) != 0)
        writeScreenLayout(*out, resizeWidth, resizeHeight);
    else
        writeDesktopSize(*out, resizeWidth, resizeHeight);
    out->flush();
    // A client on pushed updates may never ask again: a standing request for the whole old picture
    // becomes the new size's whole, or the parts outside the old size would never reach it. A request
    // for a part stays that part. A client that asks for its updates replaces it with its next request.
    if (request.top <= 0 && request.left <= 0 && request.bottom >= toldHeight && request.right >= toldWidth)
        request = Rect{0, 0, resizeHeight, resizeWidth};
    toldWidth = resizeWidth;
    toldHeight = resizeHeight;
    fullRefreshPending = true;
    resizePending = false;
    updateRequested = false;
    logOut("notified");
    return true;
}

void RfbProtocol::finishTailOnlyUpdate(IBuffer *out, bool cursor, bool pointer)
{
    if (cursor || pointer) {
        writeUpdateHeader(out, (cursor ? 1 : 0) + (pointer ? 1 : 0));
        writeTailRects(out, cursor, pointer);
        out->flush();
        updateRequested = false;
        return;
    }
    if (sendTileChecks())
        updateRequested = false;
}

Encoder *RfbProtocol::chooseEncoder()
{
    if (!encoderSet)
        return nullptr;
    Encoder *encoder = encoderSet->select(prefs.preferred());
    return encoder ? encoder : encoderSet->select(0);
}

// No client may see anything outside the size it knows (one that cannot be told a new size, or one
// told a size before the first frame of it came): copies that reach past it are sent as pixels instead.
void RfbProtocol::keepMovesInsideToldSize(std::vector<Rect> &rects)
{
    const Rect told{0, 0, toldHeight, toldWidth};
    for (int32_t i = 0; i < moves.count && i < MoveList::kMaxMoves; ++i) {
        const CopyMove &m = moves.moves[i];
        if (m.destination().intersected(told) != m.destination() || m.source().intersected(told) != m.source()) {
            DamageRegion region;
            moves.addToRegion(region);
            rects.insert(rects.end(), region.rects.begin(), region.rects.end());
            moves.count = 0;
            return;
        }
    }
}

void RfbProtocol::buildWorkList(std::vector<Rect> &rects, Encoder *encoder, UpdateLists &lists)
{
    std::vector<Rect> &work = lists.work.rects;
    if (encoder->wantsWholeFrame()) {
        work.push_back(Rect{0, 0, frameImage.height, frameImage.width});
        moves.count = 0;
    } else {
        keepMovesInsideToldSize(rects);
        for (const Rect &r : rects)
            encoder->splitRect(r, work);
    }
    clipWorkList(work);
    lists.work.makeDisjoint();
    lists.deferred.clear();
    if (!work.empty() && lists.work.keepLargest(kMostEncodedRects, lists.deferred))
        mark(FlightSpan::Deferred, int64_t(lists.deferred.size()));
}

// A size switch leaves rects of the old size queued for many updates: the run of updates that clip
// is one line, with its count, once an update needs no clipping or the size changes again.
void RfbProtocol::noteClipped(size_t dropped)
{
    const bool sameSize = frameImage.width == clippedWidth && frameImage.height == clippedHeight;
    if (clippedInRun > 0 && (dropped == 0 || !sameSize)) {
        logOut("clipped " + std::to_string(clippedInRun) + " rect(s) to the current framebuffer (" +
               std::to_string(clippedWidth) + "x" + std::to_string(clippedHeight) + ")");
        clippedInRun = 0;
    }
    if (dropped == 0)
        return;
    clippedInRun += dropped;
    clippedWidth = frameImage.width;
    clippedHeight = frameImage.height;
    fullRefreshPending = true;
}

void RfbProtocol::clipWorkList(std::vector<Rect> &work)
{
    const Rect frameBound{0, 0, frameImage.height, frameImage.width};
    size_t kept = 0;
    for (const Rect &r : work) {
        const Rect clipped = r.intersected(frameBound);
        if (sendable(clipped))
            work[kept++] = clipped;
    }
    const size_t dropped = work.size() - kept;
    work.resize(kept);
    noteClipped(dropped);
    // Nothing goes past the size the client was told. A client that can be told a new size may still
    // be ahead of the frame held: the server's notice can come before the first frame of its size.
    const Rect told{0, 0, toldHeight, toldWidth};
    kept = 0;
    bool cut = false;
    for (const Rect &r : work) {
        const Rect clipped = r.intersected(told);
        cut = cut || clipped != r;
        if (!clipped.isEmpty())
            work[kept++] = clipped;
    }
    work.resize(kept);
    if (cut && !resizeCapable() && !toldClipLogged) {
        toldClipLogged = true;
        logOut("client doesn't support resolution updates: updates are clipped to its framebuffer (" +
               std::to_string(toldWidth) + "x" + std::to_string(toldHeight) + ")");
    }
}

const Image *RfbProtocol::imageToEncode(Encoder *encoder, UpdateLists &lists)
{
    const bool convert = (!encoder->takesNativeImage() && clientFormat != frameImage.format) || anyFilterOn();
    if (!convert)
        return &frameImage;
    const std::vector<Rect> &work = lists.work.rects;
    if (!work.empty()) {
        convertRect = boundingBox(work);
        prepareFrame(frameImage, convertedImage, convertRect, lists.matrixSource);
    }
    return &convertedImage;
}

int64_t RfbProtocol::noteMoves(Encoder *encoder)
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
bool RfbProtocol::lookUpNamedTiles(Encoder *encoder, const Image *image, UpdateLists &lists)
{
    lists.named.clear();
    if (!namedTilesEnabled || encoder->encodingType() != Encoding::Jpeg)
        return false;
    const int32_t quality = encoderSet ? encoderSet->jpegQuality() : kUnsetJpegQuality;
    for (const Rect &r : lists.work.rects)
        lists.named.push_back(namedTiles.lookup(*image, r, quality));
    return true;
}

// The payloads of a tile-set encoder for the tiles the client does not hold, made before anything of
// the update is written. False ends the update: it stays due with its damage for the next attempt,
// unless its lookups already named tiles the client was never sent, which drops the link.
bool RfbProtocol::encodeTileSet(Encoder *encoder, const Image *image, bool named, UpdateLists &lists)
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
    if (named)
        dropLink();
    return false;
}

void RfbProtocol::writeUpdateHeader(IBuffer *out, int count)
{
    Vymora::writeUpdateHeader(*out, count);
}

void RfbProtocol::writeMoves(IBuffer *out)
{
    for (int32_t i = 0; i < moves.count && i < MoveList::kMaxMoves; ++i) {
        const CopyMove &m = moves.moves[i];
        writeCopyRect(*out, m.destination(), m.left - m.dx, m.top - m.dy);
    }
}

// The mark leaves before any tile of its update.
void RfbProtocol::writeUpdateMark(IBuffer *out, uint16_t laneTiles, bool wholeFrame)
{
    TileChecks checks;
    collectTileChecks(checks);
    TileCheckSweep::writeMark(*out, laneTiles, wholeFrame, updateNumber, checks);
    out->flush();
}

// False when the link was dropped: the tiles could not all go onto the lanes.
bool RfbProtocol::sendTilesOnLanes(int64_t &laneBytes, const UpdateLists &lists)
{
    if (packLanePayloads(lists.tiles, lists.payloads, updateNumber, laneBytes))
        return true;
    logErr("a lane would not take this update's tiles - dropping the session rather than stranding them");
    dropLink();
    return false;
}

// False when the link was dropped: an encoder failed halfway through the update. With named tiles a
// held tile is its id alone; a new one is its id and then the payload an encoding-21 rect would carry.
bool RfbProtocol::writeWorkRects(IBuffer *out, Encoder *encoder, const Image *image, bool named,
                                 const UpdateLists &lists)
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
            dropLink();
            return false;
        }
    }
    return true;
}

void RfbProtocol::markNamedTiles()
{
    if (tilesSentByName != 0)
        mark(FlightSpan::TileNamed, tilesSentByName);
    if (tilesSentNew != 0)
        mark(FlightSpan::TileSent, tilesSentNew);
    tilesSentByName = 0;
    tilesSentNew = 0;
}

// The cursor shape and the pointer position of an update, each only when asked for and still due.
void RfbProtocol::writeTailRects(IBuffer *out, bool cursorRect, bool pointer)
{
    if (cursorRect)
        cursor.write(*out);
    if (!pointer || !pointerDue())
        return;
    writeRectHeader(*out, Rect{pendingY, pendingX, pendingY, pendingX}, Encoding::PointerPos);
    sentX = pendingX;
    sentY = pendingY;
    mark(FlightSpan::PointerSent, int64_t(sentX) * 65536 + sentY);
    pointerPending = false;
}

void RfbProtocol::finishUpdate(int64_t bytes, int64_t movedArea, const UpdateLists &lists)
{
    damage.reset();
    for (const Rect &r : lists.deferred)
        if (!r.isEmpty())
            damage.add(r);
    deferredPending = !lists.deferred.empty();
    if (moves.count > 0)
        mark(FlightSpan::Copied, movedArea);
    moves.count = 0;

    int64_t ageUs = 0;
    if (damageSinceNs != 0) {
        ageUs = (FlightRecorder::wallNowNs() - damageSinceNs) / 1000;
        if (lists.deferred.empty())
            damageSinceNs = 0;
    }
    mark(FlightSpan::OnLink, sendWaitUs);
    mark(FlightSpan::OnScreen, idleWaitUs);
    if (updateNumber != 0)
        mark(FlightSpan::Update, updateNumber);
    mark(FlightSpan::Age, ageUs);
    mark(FlightSpan::Frame, bytes);
    sendWindow.onSample(bytes);
    sendWaitUs = 0;
    idleWaitUs = 0;
    updateRequested = false;
}

// The staging dumps and the damage audit of a written update, while its work list, deferred rects,
// moves and damage are still as the update left them. One check each when they are off.
void RfbProtocol::inspectUpdate(Encoder *encoder, const UpdateLists &lists)
{
    const StagingDump &dumps = StagingDump::process();
    if (dumps.enabled())
        dumps.stageUpdate(updateNumber, frameImage, encoder, lists.work.rects);
    if (DamageAudit::enabled())
        damageAudit.audit(frameImage, updateNumber, lists.work.rects, lists.deferred, moves, damage);
}

// ---- Pacing ----

bool RfbProtocol::checkSendWindow()
{
    if (!link)
        return true;
    joinArrivedLanes();
    if (!lanesHealthy())
        return false;
    LinkStats s = link->stats();
    if (lanes.count() > 0)
        s.add(lanes.stats());
    mark(FlightSpan::Queue, s.queued);
    mark(FlightSpan::Rtt, s.rttUs);
    mark(FlightSpan::LinkRate, s.goodput / 1024);
    mark(FlightSpan::Flight, s.congestionWindow);
    mark(FlightSpan::Outstanding, s.outstanding);
    mark(FlightSpan::Unwritable, s.stallUs);
    sendWindow.update(s.goodput, s.outstanding, s.rttUs, steadyNowUs());
    if (sendWindow.window >= s.outstanding)
        return true;
    const Clock::time_point start = Clock::now();
    if (s.queued <= sendWindow.window)
        waitForWork(false, kSmallWaitMs * 1000);
    else if (lanes.isReady() && lanes.count() > 0)
        lanes.drain(sendWindow.window, kDrainWaitMs);
    else
        link->waitUntilQueuedBelow(sendWindow.window, kDrainWaitMs);
    sendWaitUs += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return false;
}

} // namespace Vymora
