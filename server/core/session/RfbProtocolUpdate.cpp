// RfbProtocol's update path: frames and damage from the capture hub, the full refresh and the resize
// notice, handing each update to the UpdateWriter, and the send window.
#include "server/core/session/RfbProtocol.h"

#include "server/base/Log.h"
#include "server/base/RfbNumbers.h"
#include "server/base/SteadyClock.h"
#include "server/core/capture/PooledFrame.h"
#include "server/core/link/ILink.h"
#include "server/core/session/RfbWire.h"
#include "server/encoders/Encoder.h"
#include "server/platform/SysCapture.h"
#include "server/trace/FlightRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace Vymora {

namespace {

constexpr size_t kScratchKeep = 512;
constexpr size_t kScratchReserve = 256;
constexpr int kSmallWaitMs = 4;
constexpr int kDrainWaitMs = 5;
constexpr size_t kMostFormerSizes = 8;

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
    return writer.deferredPending() || fullRefreshPending || resizePending ||
           (updateRequested && (!incremental || owedInRequest()));
}

// Changes kept from before that the request now asks for: a client that asked for a part of the frame,
// and then for more of it, is owed them without waiting for the screen to change again.
bool RfbProtocol::owedInRequest() const
{
    for (const Rect &r : damage.rects)
        if (r.intersects(request))
            return true;
    return false;
}

// A request that comes before the one pending was answered joins it: a full request stays owed whatever
// follows it, and the update covers both areas, as one rectangle. One that comes after an answer stands
// alone.
void RfbProtocol::takeRequest(bool incrementalRequest, const Rect &asked)
{
    const Rect area = meantArea(asked);
    if (requestOwed) {
        incremental = incremental && incrementalRequest;
        request = request.united(area);
    } else {
        incremental = incrementalRequest;
        request = area;
    }
    requestOwed = true;
    updateRequested = true;
    if (!incrementalRequest && encoderSet && encoderSet->current())
        encoderSet->current()->resetReference();
}

// A request for the whole of a size told before the last notice was sent before the client read the
// notices after it: it asks for the whole picture. Taken as the old size's area, it would keep a client
// on pushed updates from ever getting what changed past it, since such a client may never ask again.
// Changes in quick succession can leave a client that reads slowly several notices behind, so every
// size it may not have read past counts. Only an area that fits a later size and not an earlier one
// shows the client has read past the earlier: one of the old size's parts, sent before, may come just
// ahead of its request for the whole.
Rect RfbProtocol::meantArea(const Rect &area)
{
    const Rect told{0, 0, toldHeight, toldWidth};
    if (std::find(formerWholes.begin(), formerWholes.end(), area) != formerWholes.end())
        return told;
    const auto holds = [&area](const Rect &whole) { return area.intersected(whole) == area; };
    const auto firstHolding = std::find_if(formerWholes.begin(), formerWholes.end(), holds);
    if (firstHolding != formerWholes.end() || holds(told))
        formerWholes.erase(formerWholes.begin(), firstHolding);
    return area;
}

// Only the last few are kept: a client further behind than that is taken at its word. A size of
// nothing (told while no capture ran) is no whole a client could ask for.
void RfbProtocol::rememberFormerSize()
{
    if (toldWidth <= 0 || toldHeight <= 0)
        return;
    if (formerWholes.size() == kMostFormerSizes)
        formerWholes.erase(formerWholes.begin());
    formerWholes.push_back(Rect{0, 0, toldHeight, toldWidth});
}

void RfbProtocol::answerRequest()
{
    updateRequested = false;
    requestOwed = false;
}

bool RfbProtocol::cursorDue() const
{
    return UpdateWriter::cursorDue(cursor);
}

bool RfbProtocol::pointerDue() const
{
    return writer.pointerDue();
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
        FlightRecorder::markClamped(FlightSpan::Refresh, 0);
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

// ---- One update ----

void RfbProtocol::sendUpdate(std::vector<Rect> &rects)
{
    if (!updateRequested || !link)
        return;
    // Set while this update is built; every way out clears it.
    const FlagScope open(updateOpen);
    IBuffer *out = link->buffer();
    if (resizePending && notifyResize(out))
        return;
    const bool wholeFrame = fullRefreshPending;
    if (wholeFrame)
        coverWholeFrame(rects);
    const UpdateWriter::Result result =
        writer.write({out, rects, frameImage, damage, moves, cursor, encoderSet.get(), prefs, clientFormat,
                      sessionColor, toldWidth, toldHeight, resizeCapable()});
    result.applyTo(damage, moves, cursor);
    // The whole frame stays owed until an update of it has gone out: one held back (no frame yet, a
    // tile set that failed) leaves it to the next attempt.
    if (wholeFrame && result.outcome == UpdateWriter::Outcome::Written)
        fullRefreshPending = false;
    if (result.fullRefreshOwed)
        fullRefreshPending = true;
    switch (result.outcome) {
    case UpdateWriter::Outcome::Held:
        return;
    case UpdateWriter::Outcome::Answered:
        answerRequest();
        return;
    case UpdateWriter::Outcome::Written:
        finishUpdate(result.bytes);
        return;
    case UpdateWriter::Outcome::Dropped:
        dropLink();
        return;
    }
}

// The whole of the frame the session holds, which is what it encodes: after a change of size the
// source may already be at another size, or (a capture that restarts after a turn) still tell the old.
// A client that could not be told a new size gets its whole framebuffer instead (once it was told one),
// with black where the frame does not reach. Nothing reaches past what can be drawn: pieces past it
// would be clipped away, and each clip owes another whole frame, so a size told ahead of its frame
// would send the whole again and again until that frame came.
void RfbProtocol::coverWholeFrame(std::vector<Rect> &rects)
{
    int32_t width = frameImage.width, height = frameImage.height;
    if (frameImage.isNull() && capture) {
        CaptureContext::LockedSource locked = capture->lockSource();
        if (SysCapture *source = locked.get())
            source->frameSize(width, height);
    }
    if (!resizeCapable() && toldWidth > 0 && toldHeight > 0) {
        width = toldWidth;
        height = toldHeight;
    }
    rects.assign(1, Rect{0, 0, height, width});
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
    rememberFormerSize();
    toldWidth = resizeWidth;
    toldHeight = resizeHeight;
    // The client's framebuffer is black now, whatever the frames the encoders last saw: a change of
    // size noticed only from the frames comes too late, or never, when the sizes go back and forth.
    if (encoderSet)
        encoderSet->resetReferences();
    fullRefreshPending = true;
    resizePending = false;
    answerRequest();
    logOut("notified");
    return true;
}

void RfbProtocol::writeUpdateHeader(IBuffer *out, int count)
{
    Vymora::writeUpdateHeader(*out, count);
}

void RfbProtocol::finishUpdate(int64_t bytes)
{
    int64_t ageUs = 0;
    if (damageSinceNs != 0) {
        ageUs = (FlightRecorder::wallNowNs() - damageSinceNs) / 1000;
        if (!writer.deferredPending())
            damageSinceNs = 0;
    }
    FlightRecorder::markClamped(FlightSpan::OnLink, sendWaitUs);
    FlightRecorder::markClamped(FlightSpan::OnScreen, idleWaitUs);
    if (writer.updateNumber() != 0)
        FlightRecorder::markClamped(FlightSpan::Update, writer.updateNumber());
    FlightRecorder::markClamped(FlightSpan::Age, ageUs);
    FlightRecorder::markClamped(FlightSpan::Frame, bytes);
    sendWindow.onSample(bytes);
    scratchGiveBack.afterUpdate(holdsSpareScratch());
    sendWaitUs = 0;
    idleWaitUs = 0;
    answerRequest();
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
    FlightRecorder::markClamped(FlightSpan::Queue, s.queued);
    FlightRecorder::markClamped(FlightSpan::Rtt, s.rttUs);
    FlightRecorder::markClamped(FlightSpan::LinkRate, s.goodput / 1024);
    FlightRecorder::markClamped(FlightSpan::Flight, s.congestionWindow);
    FlightRecorder::markClamped(FlightSpan::Outstanding, s.outstanding);
    FlightRecorder::markClamped(FlightSpan::Unwritable, s.stallUs);
    sendWindow.update(s.goodput, s.outstanding, s.rttUs, steadyNowUs());
    if (sendWindow.window >= s.outstanding)
        return true;
    const Clock::time_point start = Clock::now();
    if (s.queued <= sendWindow.window)
        waitForWork(false, kSmallWaitMs);
    else if (lanes.isReady() && lanes.count() > 0)
        lanes.drain(sendWindow.window, kDrainWaitMs);
    else
        link->waitUntilQueuedBelow(sendWindow.window, kDrainWaitMs);
    sendWaitUs += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return false;
}

// ---- Steps of the update with no caller ----
// Each hands on to the writer, which runs the step itself within an update.

void RfbProtocol::prepareFrame(const Image &source, Image &target, const Rect &rect, Image &matrixCopy)
{
    UpdateWriter::prepareFrame(source, target, rect, matrixCopy, clientFormat, sessionColor);
}

void RfbProtocol::collectTileChecks(TileChecks &checks)
{
    writer.collectTileChecks(checks, encoderSet ? encoderSet->current() : nullptr, frameImage);
}

bool RfbProtocol::packLanePayloads(const std::vector<Rect> &rects, const std::vector<Encoder::TilePayload> &payloads,
                                   uint32_t number, int64_t &bytes)
{
    return writer.packLanePayloads(rects, payloads, number, bytes);
}

// ---- End of the steps with no caller ----

} // namespace Vymora
