#include "server/platform/windows/WinCapture.h"

#include "server/base/FrameLimits.h"
#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/base/SteadyClock.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/OutputRotation.h"
#include "server/trace/FlightRecorder.h"
#include "server/trace/FlightScope.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Vymora {

namespace {

constexpr int SourceTries = 3;
constexpr int FirstFramePolls = 100;
constexpr uint64_t PixelBytes = StagingReadBack::PixelBytes;
// How long a frame waits for its reduction before later polls pick the result up.
constexpr int ReadBackWaitMs = 2;
// The profile's span numbers for the stages of a capture cycle; the read-back's (3) is StagingReadBack's.
constexpr uint16_t WaitSpan = 0;
constexpr uint16_t AcquireSpan = 1;
constexpr uint16_t ReduceSpan = 2;
constexpr uint16_t DamageSpan = 4;

void recordSpan(uint16_t span, int64_t startNs)
{
    const int64_t duration = FlightRecorder::wallNowNs() - startNs;
    FlightRecorder::instance().append(span, startNs, uint64_t(duration > 0 ? duration : 0), 0, 0);
}

int64_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

WinCapture::WinCapture()
    : readBack([this] {
          if (source)
              source->offerAgain();
      }),
      cursorTracker(std::make_unique<CursorTracker>()), cursor(cursorTracker.get())
{
}

WinCapture::~WinCapture()
{
    stop();
}

bool WinCapture::start()
{
    const auto began = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < SourceTries && !source; ++attempt) {
        source = chooseCaptureSource();
        if (!source)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!source) {
        logErr("no way to capture this screen");
        return false;
    }
    refreshGeometry();
    // A desktop too large to pool is not captured at all; the server tries again later, as for any
    // capture that does not start, and a smaller desktop is taken then.
    if (!sizeServed(capturedWidth, capturedHeight)) {
        stop();
        return false;
    }
    const ResizeTarget target = serverConfig().resize.load();
    transmittedWidth = resizeTargetSet() ? target.width : capturedWidth;
    transmittedHeight = resizeTargetSet() ? target.height : capturedHeight;
    logOut("awaiting frame...");
    for (int i = 0; i < FirstFramePolls; ++i) {
        if (poll() == ICaptureSource::Delivered) {
            logOut("received %lldms: %dx%d[100%%]", (long long)elapsedMs(began), transmittedWidth, transmittedHeight);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (readBack.failing())
        logOut("no frame yet after %lldms: %dx%d (frames could not be read back; trying again)",
               (long long)elapsedMs(began), transmittedWidth, transmittedHeight);
    else
        logOut("no frame yet after %lldms: %dx%d (idle desktop; capturing on first change)",
               (long long)elapsedMs(began), transmittedWidth, transmittedHeight);
    return true;
}

void WinCapture::stop()
{
    reducer.release();
    readBack.reset();
    {
        std::lock_guard<std::mutex> lock(backendMutex);
        if (source)
            source->close();
        source.reset();
    }
    device.reset();
    context = nullptr;
    dropFrame();
    damage.reset();
    reducedFrame = Image();
    reducedValid = false;
    wrapsSource = false;
    renderedByDamage = false;
    handOuts.markAll();
    cursor.reset();
    logOut("stopped capture plugin");
}

void WinCapture::frameSize(int32_t &width, int32_t &height)
{
    const ResizeTarget target = serverConfig().resize.load();
    width = resizeTargetSet() ? target.width : transmittedWidth;
    height = resizeTargetSet() ? target.height : transmittedHeight;
}

bool WinCapture::grabRegion(const Rect &rect, Image &out)
{
    Image whole;
    if (!grabFrame(whole))
        return false;
    const Rect clipped = rect.intersected({0, 0, whole.height, whole.width});
    if (clipped.isEmpty())
        return false;
    out.allocate(clipped.width(), clipped.height(), whole.format);
    out.copyRect(whole, clipped.left, clipped.top, {0, 0, clipped.height(), clipped.width()});
    return true;
}

void WinCapture::screenRect(int32_t &left, int32_t &top, int32_t &right, int32_t &bottom)
{
    left = desktop.left;
    top = desktop.top;
    right = desktop.right;
    bottom = desktop.bottom;
}

bool WinCapture::pointerPos(int32_t &x, int32_t &y)
{
    POINT point{0, 0};
    if (!GetCursorPos(&point)) {
        x = -1;
        y = -1;
        return false;
    }
    x = point.x - desktop.left;
    y = point.y - desktop.top;
    return true;
}

void WinCapture::sourceSize(int32_t &width, int32_t &height)
{
    width = capturedWidth;
    height = capturedHeight;
}

bool WinCapture::setResize(int32_t width, int32_t height)
{
    logOut("setResize: %dx%d", width, height);
    const ResizeTarget before = serverConfig().resize.load();
    serverConfig().resize.store({width, height});
    if (before.width != width || before.height != height)
        refit();
    return true;
}

// The processor's copy of the captured picture is fitted again by the next render. Where the graphics
// card fitted it, only the old fit was read back, and a still desktop brings no new frame: the backend
// hands its whole picture over again instead.
void WinCapture::refit()
{
    if (readBack.holdsPicture())
        return;
    reducer.retirePending();
    reducedValid = false;
    std::lock_guard<std::mutex> lock(backendMutex);
    if (!source)
        return;
    source->startOver();
    refreshGeometry();
}

bool WinCapture::checkDisplayChange()
{
    if (!source || !source->pollDisplayChange())
        return false;
    refreshGeometry();
    logOut("display changed: %dx%d", capturedWidth, capturedHeight);
    if (desktopOutgrown())
        return false;
    resetBuffers();
    return true;
}

// A desktop grown past what a frame may be is not announced, and the capture stays as it is: the
// clients, and any that connect meanwhile, keep the last size and picture it served, and the first
// grab of a size that fits again is announced as any change of size. Rebuilding the capture instead
// would leave the server without one, and new clients with a desktop of no size, for as long as the
// desktop stays too large.
bool WinCapture::desktopOutgrown()
{
    return !sizeServed(capturedWidth, capturedHeight);
}

bool WinCapture::scaleOnCpu(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, Image &out)
{
    return scaler.scaleOnCpu(pixels, srcWidth, srcHeight, out);
}

bool WinCapture::resizeTargetSet() const
{
    const ResizeTarget target = serverConfig().resize.load();
    return target.width > 0 && target.height > 0;
}

bool WinCapture::fitsTarget(const Image &img) const
{
    const ResizeTarget target = serverConfig().resize.load();
    return !resizeTargetSet() || (img.width == target.width && img.height == target.height);
}

bool WinCapture::cursorInFrame() const
{
    return !serverConfig().hideCaptureCursor && !serverConfig().virtualCursor;
}

int32_t WinCapture::poll()
{
    if (!source || readBack.dueNs() > steadyNowNs())
        return ICaptureSource::NothingNew;
    const ResizeTarget target = serverConfig().resize.load();
    if (resizeTargetSet() && !cursorInFrame())
        source->setScaleTarget(target.width, target.height);
    else
        source->setScaleTarget(0, 0);
    const int32_t oldWidth = capturedWidth;
    const int32_t oldHeight = capturedHeight;
    grabStartNs = FlightRecorder::wallNowNs();
    inGrab = true;
    int32_t answer = ICaptureSource::NothingNew;
    {
        std::lock_guard<std::mutex> lock(backendMutex);
        answer = source->grab([this](const Grab &g) { return onGrab(g); });
    }
    if (serverConfig().profile)
        recordSpan(inGrab ? WaitSpan : AcquireSpan, inGrab ? grabStartNs : callbackStartNs);
    inGrab = false;
    refreshGeometry();
    if (desktopOutgrown()) {
        // The picture just taken may have moved the pixels the frame borrows: the clients keep theirs.
        if (answer == ICaptureSource::Delivered)
            dropFrame();
        return ICaptureSource::NothingNew;
    }
    if (capturedWidth != oldWidth || capturedHeight != oldHeight)
        resetBuffers();
    if (answer == ICaptureSource::Delivered)
        readBack.succeeded();
    if (answer != ICaptureSource::Delivered && deliverPendingReduction())
        return ICaptureSource::Delivered;
    if (answer != ICaptureSource::Delivered && answer != ICaptureSource::NoNewPixels) {
        rectsValid = false;
        distrustRects = true;
    }
    return answer;
}

// Only a picture already handed out can wait for the backend's next change. A first picture (or the
// first after new buffers), one still fitted to an earlier target, a cursor drawn into the picture
// (the real one or the crosshair), which moves without the backend telling, and a reduction still on
// the GPU are all brought by a grab alone: then the hub keeps its own pace.
bool WinCapture::canWait()
{
    return source && source->canWait() && damage.holdsPicture() && !frame.isNull() && fitsTarget(frame) &&
           !cursorInFrame() && !serverConfig().virtualCursor && reducer.inFlightCount() == 0;
}

bool WinCapture::waitForChange(uint32_t milliseconds)
{
    // The frame that could not be read back is kept for its next try: nothing else is to come first.
    const int64_t due = readBack.dueNs();
    if (due != 0) {
        const int64_t until = std::min<int64_t>(due, steadyNowNs() + int64_t(milliseconds) * 1000000);
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
        return steadyNowNs() >= due;
    }
    std::lock_guard<std::mutex> lock(backendMutex);
    return source && source->waitForFrame(milliseconds);
}

bool WinCapture::onGrab(const Grab &g)
{
    if (serverConfig().profile && inGrab) {
        callbackStartNs = FlightRecorder::wallNowNs();
        recordSpan(WaitSpan, grabStartNs);
        inGrab = false;
    }
    rectsValid = g.rectsValid;
    fullFrame = g.fullFrame;
    noNewPixels = g.noNewPixels;
    dirtyRects.assign(g.rects, g.rects + (g.rects ? g.count : 0));
    const int32_t uprightWidth = quarterTurned(g.rotation) ? g.height : g.width;
    const int32_t uprightHeight = quarterTurned(g.rotation) ? g.width : g.height;
    if (!g.preScaled && !sizeServed(uprightWidth, uprightHeight))
        return false;
    const ResizeTarget target = serverConfig().resize.load();
    const bool haveCpu = readBack.holdsPicture();
    const bool haveReduced =
        reducedValid && reducedFrame.width == target.width && reducedFrame.height == target.height;
    if (!g.fresh && uprightWidth == capturedWidth && uprightHeight == capturedHeight && (haveCpu || haveReduced))
        return false;
    if (!g.pixels)
        return takeTexture(g, uprightWidth, uprightHeight);
    if (g.preScaled && g.stride == int64_t(g.width) * int64_t(PixelBytes)) {
        // Kept past the hand-over only while the backend keeps the buffer (refreshGeometry lets go).
        changeReduced([&] { reducedFrame.wrap(g.pixels, g.width, g.height, nativePixelFormat()); });
        wrapsSource = true;
        wrapGeneration = source->pixelsGeneration();
        reducedValid = true;
        capturedWidth = g.width;
        capturedHeight = g.height;
        readBack.invalidate();
        ++frameSerial;
        return true;
    }
    capturedWidth = uprightWidth;
    capturedHeight = uprightHeight;
    readBack.takePixels(g, uprightWidth, uprightHeight);
    reducedValid = false;
    ++frameSerial;
    return true;
}

// A desktop too large to pool is not taken: the clients keep the last picture, and the line says why.
bool WinCapture::sizeServed(int32_t width, int32_t height)
{
    if (frameSizeFits(width, height)) {
        refusedWidth = refusedHeight = 0;
        return true;
    }
    if (width != refusedWidth || height != refusedHeight)
        logErr("desktop of %dx%d refused: at most %d pixels a side and 8192x8192 in area; keeping the last picture",
               int(width), int(height), maxFrameSide);
    refusedWidth = width;
    refusedHeight = height;
    return false;
}

bool WinCapture::takeTexture(const Grab &g, int32_t uprightWidth, int32_t uprightHeight)
{
    if (!g.texture || !context)
        return false;
    if (g.format == DXGI_FORMAT_R16G16B16A16_FLOAT || g.format == DXGI_FORMAT_R8G8B8A8_UNORM ||
        g.format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB)
        return takeConverted(g, uprightWidth, uprightHeight);
    if (gpuTakes(g)) {
        capturedWidth = g.width;
        capturedHeight = g.height;
        readBack.invalidate();
        const GpuOutcome outcome = reduceOnGpu(g.texture);
        if (outcome == GpuOutcome::Delivered)
            ++frameSerial;
        if (outcome != GpuOutcome::Refused)
            return outcome == GpuOutcome::Delivered;
    }
    // Results still on the GPU are older than this frame and must not replace it later.
    reducer.retirePending();
    reducedValid = false;
    if (!readBack.readTexture(g, uprightWidth, uprightHeight, vouchedRects(g)))
        return false;
    // Rectangles are copied into an unrotated picture alone, whose upright size is the frame's.
    capturedWidth = uprightWidth;
    capturedHeight = uprightHeight;
    ++frameSerial;
    return true;
}

const std::vector<Rect> *WinCapture::vouchedRects(const Grab &g) const
{
    if (capturedWidth != g.width || capturedHeight != g.height)
        return nullptr;
    if (!serverConfig().hardwareDirtyRects || !rectsValid || fullFrame || noNewPixels)
        return nullptr;
    return &dirtyRects;
}

bool WinCapture::takeConverted(const Grab &g, int32_t uprightWidth, int32_t uprightHeight)
{
    if (!readBack.readConverted(g))
        return false;
    reducedValid = false;
    ++frameSerial;
    capturedWidth = uprightWidth;
    capturedHeight = uprightHeight;
    return true;
}

bool WinCapture::gpuTakes(const Grab &g)
{
    const ResizeTarget target = serverConfig().resize.load();
    const bool scaling = resizeTargetSet() && (target.width != g.width || target.height != g.height);
    const bool takenFormat = g.format == DXGI_FORMAT_B8G8R8A8_UNORM || g.format == DXGI_FORMAT_B8G8R8X8_UNORM ||
                             g.format == DXGI_FORMAT_R8G8B8A8_UNORM;
    return scaling && unrotated(g.rotation) && takenFormat && !cursorInFrame() &&
           reducer.ensureReady();
}

// The result is waited for briefly; one that takes longer arrives through a later poll, so a refused
// dispatch is the only case the caller must take through the staging path.
WinCapture::GpuOutcome WinCapture::reduceOnGpu(ID3D11Texture2D *texture)
{
    FlightScope reduce(ReduceSpan);
    const ResizeTarget target = serverConfig().resize.load();
    if (!reducer.dispatch(texture, CaptureFit::fit(capturedWidth, capturedHeight, target.width, target.height)))
        return GpuOutcome::Refused;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadBackWaitMs);
    int32_t answer = readReduction();
    while (answer == GpuReducer::NotFinished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        answer = readReduction();
    }
    if (answer == GpuReducer::Delivered) {
        reducedValid = true;
        return GpuOutcome::Delivered;
    }
    return answer == GpuReducer::NotFinished ? GpuOutcome::Pending : GpuOutcome::Refused;
}

// A reduction that finished after its frame was handed over is the newest picture: it counts as a
// new frame even when the desktop has gone idle since.
bool WinCapture::deliverPendingReduction()
{
    if (reducer.inFlightCount() == 0 || readReduction() != GpuReducer::Delivered)
        return false;
    reducedValid = true;
    readBack.invalidate();
    ++frameSerial;
    return true;
}

int32_t WinCapture::readReduction()
{
    int32_t answer = GpuReducer::NothingPending;
    changeReduced([&] { answer = reducer.readBack(reducedFrame); });
    return answer;
}

void WinCapture::changeReduced(const std::function<void()> &change)
{
    const bool lent = frame.external && frame.external == reducedFrame.data();
    change();
    if (!lent)
        return;
    if (reducedFrame.isNull())
        dropFrame();
    else
        frame.wrap(reducedFrame.data(), reducedFrame.width, reducedFrame.height, reducedFrame.format);
}

void WinCapture::refreshGeometry()
{
    if (!source)
        return;
    if (source->device() != device.get()) {
        reducer.release();
        reducedValid = false;
        distrustRects = true;
        rectsValid = false;
        // The device it last adopted is held, so that a new device can never come at the old one's
        // address and go unnoticed by the comparison above.
        device = ComOwner<ID3D11Device>::copyOf(source->device());
        context = source->context();
        readBack.use(device.get(), context);
        if (device && context)
            reducer.init(device.get(), context);
    }
    if (wrapsSource && source->pixelsGeneration() != wrapGeneration)
        dropWrap();
    desktop = source->desktopRect();
    int32_t width = 0;
    int32_t height = 0;
    source->size(width, height);
    if (width > 0 && height > 0) {
        capturedWidth = width;
        capturedHeight = height;
    }
}

// The backend freed or replaced the buffer whose pixels reducedFrame wraps: neither it nor the frame
// that borrows them may be read again.
void WinCapture::dropWrap()
{
    changeReduced([this] { reducedFrame = Image(); });
    reducedValid = false;
    wrapsSource = false;
}

void WinCapture::dropFrame()
{
    frame = Image();
    frame.format = nativePixelFormat();
}

void WinCapture::renderFrame(Image &out)
{
    const int32_t answer = poll();
    if (answer == ICaptureSource::Delivered)
        cursor.pictureChanged();
    const std::vector<uint8_t> &frameBytes = readBack.pixels();
    if ((frameBytes.empty() && !reducedValid) || capturedWidth < 1 || capturedHeight < 1)
        return;
    // After a change of size the pixels kept are the old size's until the first new frame.
    if (!reducedValid && !readBack.holdsSize(capturedWidth, capturedHeight))
        return;
    if (answer != ICaptureSource::Delivered && !cursorInFrame() && !out.isNull() && fitsTarget(out))
        return;
    if (reducedValid && !reducedFrame.isNull()) {
        out.wrap(reducedFrame.data(), reducedFrame.width, reducedFrame.height, reducedFrame.format);
        return;
    }
    const ResizeTarget target = serverConfig().resize.load();
    const bool scaling =
        resizeTargetSet() && (target.width != capturedWidth || target.height != capturedHeight);
    const uint8_t *pixels = cursorInFrame() ? composeCursor() : frameBytes.data();
    if (!scaling) {
        out.wrap(pixels, capturedWidth, capturedHeight, nativePixelFormat());
        return;
    }
    if (out.width != target.width || out.height != target.height || out.format != nativePixelFormat() ||
        out.external || out.pixels.empty())
        out.allocate(target.width, target.height, nativePixelFormat());
    FlightScope reduce(ReduceSpan);
    scaleOnCpu(pixels, capturedWidth, capturedHeight, out);
}

void WinCapture::resetBuffers()
{
    if (!resizeTargetSet()) {
        transmittedWidth = capturedWidth;
        transmittedHeight = capturedHeight;
    }
    damage.forget();
    handOuts.markAll();
    // The frame of the old size is not handed out again: the next picture is the new size's, so the
    // change is announced once (here) and not again when that picture meets the old one.
    dropFrame();
    cursor.forgetCursor();
    readBack.invalidate();
    reducedValid = false;
    sizeChanged = true;
}

Rect WinCapture::transmittedRect() const
{
    return {0, 0, transmittedHeight, transmittedWidth};
}

void WinCapture::takeDamage(DamageRegion &out)
{
    out.reset();
    out.mergePercent = 35;
    out.compactAt = DamageFinder::CompactFloor;
    const bool synced = damage.syncToHandOut(frame);
    renderFrame(frame);
    if (frame.isNull())
        return;
    renderedByDamage = true;
    FlightScope scope(DamageSpan);
    const bool newFrame = frameSerial != serialAtLastDamage;
    serialAtLastDamage = frameSerial;
    if (!damage.matches(frame)) {
        // Also a picture taken whole without one to compare (a capture just started, buffers dropped
        // by a display change) is sent at its own size: the target may have changed since the size
        // last noted, and the whole of the old size would leave the rest of the new one unsent.
        transmittedWidth = frame.width;
        transmittedHeight = frame.height;
        if (damage.holdsPicture()) {
            sizeChanged = true;
            logOut("ChangeResTransmitted: %dx%d", transmittedWidth, transmittedHeight);
        }
        damage.restart(frame);
        handOuts.markAll();
        out.rects.push_back(transmittedRect());
        return;
    }
    findDamage(newFrame, synced, out);
    if (identityFrame())
        DamageFinder::addClipped(out, cursor.cursorDamage(), transmittedRect());
    if (newFrame)
        distrustRects = false;
    addVirtualCursorDamage(out);
    damage.record(out);
    handOuts.markChanged(out.rects);
    rectsValid = false;
    dirtyRects.clear();
    if (source)
        source->noteDamage(!out.isEmpty());
}

void WinCapture::findDamage(bool newFrame, bool synced, DamageRegion &region)
{
    DamageFinder::Hints hints;
    hints.newFrame = newFrame;
    hints.synced = synced;
    hints.cursorFree = !cursorInFrame() || identityFrame();
    hints.trusted = serverConfig().hardwareDirtyRects && rectsValid && !fullFrame && synced && !distrustRects &&
                    capturedWidth == transmittedWidth && capturedHeight == transmittedHeight;
    hints.noNewPixels = noNewPixels;
    hints.rects = &dirtyRects;
    hints.bound = transmittedRect();
    damage.find(frame, hints, region);
}

bool WinCapture::identityFrame() const
{
    return cursorInFrame() && capturedWidth == transmittedWidth && capturedHeight == transmittedHeight;
}

bool WinCapture::grabFrame(Image &img)
{
    if (!renderedByDamage) {
        damage.syncWhole();
        handOuts.markAll();
        renderFrame(frame);
    }
    renderedByDamage = false;
    if (frame.isNull())
        return false;
    handOuts.copy(frame, img);
    if (drawVirtualCursor(img))
        handOuts.forget(img);
    damage.handedOut();
    return true;
}

bool WinCapture::cursorShape(Image &shape, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY)
{
    return cursorTracker && cursorTracker->shape(shape, mask, hotX, hotY);
}

bool WinCapture::cursorChanged()
{
    return cursorTracker && cursorTracker->changed();
}

uint64_t WinCapture::cursorSerial()
{
    // Never 0 with a tracker: 0 means "no tracker" to the server core.
    return cursorTracker ? cursorTracker->serial + 1 : 0;
}

const uint8_t *WinCapture::composeCursor()
{
    return cursor.composeCursor(readBack.pixels(), capturedWidth, capturedHeight, {desktop.left, desktop.top});
}

void WinCapture::addVirtualCursorDamage(DamageRegion &region)
{
    if (!serverConfig().virtualCursor || serverConfig().cursorPipeline)
        return;
    int32_t x = -1, y = -1;
    pointerPos(x, y);
    DamageFinder::addClipped(region, cursor.crosshairMoves(x, y), transmittedRect());
}

// The pointer is taken in captured pixels even under a resize target; the copy is bounded by img itself,
// whose size can differ from the transmitted size after a run-time resize.
bool WinCapture::drawVirtualCursor(Image &img)
{
    if (!serverConfig().virtualCursor || serverConfig().cursorPipeline)
        return false;
    POINT point{0, 0};
    if (!GetCursorPos(&point))
        return false;
    const int32_t x = point.x - desktop.left;
    const int32_t y = point.y - desktop.top;
    if (x < 0 || y < 0 || x >= transmittedWidth || y >= transmittedHeight)
        return false;
    return cursor.drawCrosshairAt(img, x, y);
}

} // namespace Vymora
