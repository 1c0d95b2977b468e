#include "server/platform/windows/WinCapture.h"

#include "server/core/FlightRecorder.h"
#include "server/core/FrameLimits.h"
#include "server/core/FlightScope.h"
#include "server/core/Log.h"
#include "server/core/RectOps.h"
#include "server/core/ServerConfig.h"
#include "server/core/SteadyClock.h"
#include "server/encoders/ColorSIMD.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/kernels/ChannelOrder.h"
#include "server/platform/windows/kernels/Rotation.h"
#include "server/platform/windows/kernels/ToneMapping.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace Vymora {

namespace {

constexpr int SourceTries = 3;
constexpr int FirstFramePolls = 100;
// A full staging copy at least every 121st frame keeps the picture honest against lost rectangles.
constexpr int32_t PartialCopies = 120;
constexpr uint64_t MaxCopyRects = 64;
constexpr uint64_t PixelBytes = 4;
constexpr uint64_t CompactFloor = 200;
// How many cycles in a row a frame that could not be read back is asked for again at once; after
// those it is asked for at the slower pace below, until it is read.
constexpr int32_t ReadBackRetries = 30;
constexpr int64_t SlowReadBackMs = 500;
// How long a frame waits for its reduction before later polls pick the result up.
constexpr int ReadBackWaitMs = 2;
// The profile's span numbers for the stages of a capture cycle.
constexpr uint16_t WaitSpan = 0;
constexpr uint16_t AcquireSpan = 1;
constexpr uint16_t ReduceSpan = 2;
constexpr uint16_t ReadbackSpan = 3;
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

// The quarter turns that make a frame of the given output rotation upright.
int quarterTurns(uint32_t rotation)
{
    return rotation >= 2 && rotation <= 4 ? int(rotation - 1) : 0;
}

bool quarterTurned(uint32_t rotation)
{
    return rotation == 2 || rotation == 4;
}

bool unrotated(uint32_t rotation)
{
    return rotation == 0 || rotation == 1;
}

} // namespace

WinCapture::WinCapture() : cursorTracker(std::make_unique<CursorTracker>())
{
    pending.mergePercent = 35;
    pending.compactAt = CompactFloor;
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
    if (readBackFailures > 0)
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
    releaseStaging();
    {
        std::lock_guard<std::mutex> lock(backendMutex);
        if (source)
            source->close();
        source.reset();
    }
    device.reset();
    context = nullptr;
    frame = Image();
    frame.format = nativePixelFormat();
    previous.reset();
    frameBytes.clear();
    cpuFrameValid = false;
    reducedFrame = Image();
    reducedValid = false;
    wrapsSource = false;
    partialCopiesLeft = 0;
    renderedByDamage = false;
    handedOut = false;
    quietBefore = false;
    pending.reset();
    fullSync = true;
    readBackFailures = 0;
    readBackDueNs.store(0);
    handOuts.markAll();
    composedBytes.clear();
    composedStale = true;
    cursorRect = oldCursorDamage = newCursorDamage = Rect();
    lastCursorHandle = nullptr;
    lastCursorValid = false;
    cachedCursorHandle = nullptr;
    cachedCursorValid = false;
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
    if (cpuFrameValid && !frameBytes.empty())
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
    if (!source || readBackDueNs.load() > steadyNowNs())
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
    if (desktopOutgrown())
        return ICaptureSource::NothingNew;
    if (capturedWidth != oldWidth || capturedHeight != oldHeight)
        resetBuffers();
    if (answer == ICaptureSource::Delivered) {
        readBackFailures = 0;
        readBackDueNs.store(0);
    }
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
    return source && source->canWait() && previous && !frame.isNull() && fitsTarget(frame) && !cursorInFrame() &&
           !serverConfig().virtualCursor && reducer.inFlightCount() == 0;
}

bool WinCapture::waitForChange(uint32_t milliseconds)
{
    // The frame that could not be read back is kept for its next try: nothing else is to come first.
    const int64_t due = readBackDueNs.load();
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
    rotation = g.rotation;
    rectsValid = g.rectsValid;
    fullFrame = g.fullFrame;
    noNewPixels = g.noNewPixels;
    dirtyRects.assign(g.rects, g.rects + (g.rects ? g.count : 0));
    const int32_t uprightWidth = quarterTurned(g.rotation) ? g.height : g.width;
    const int32_t uprightHeight = quarterTurned(g.rotation) ? g.width : g.height;
    if (!g.preScaled && !sizeServed(uprightWidth, uprightHeight))
        return false;
    const ResizeTarget target = serverConfig().resize.load();
    const bool haveCpu = cpuFrameValid && !frameBytes.empty();
    const bool haveReduced =
        reducedValid && reducedFrame.width == target.width && reducedFrame.height == target.height;
    if (!g.fresh && uprightWidth == capturedWidth && uprightHeight == capturedHeight && (haveCpu || haveReduced))
        return false;
    if (!g.pixels)
        return takeTexture(g, uprightWidth, uprightHeight);
    if (g.preScaled && g.stride == int64_t(g.width) * int64_t(PixelBytes)) {
        // Kept past the hand-over only while the backend keeps the buffer (refreshGeometry lets go).
        reducedFrame.wrap(g.pixels, g.width, g.height, nativePixelFormat());
        wrapsSource = true;
        wrapGeneration = source->pixelsGeneration();
        reducedValid = true;
        capturedWidth = g.width;
        capturedHeight = g.height;
        cpuFrameValid = false;
        ++frameSerial;
        return true;
    }
    capturedWidth = uprightWidth;
    capturedHeight = uprightHeight;
    frameBytes.resize(uint64_t(uprightWidth) * uint64_t(uprightHeight) * PixelBytes);
    PixelKernels::rotateCopy32(g.pixels, g.width, g.height, uint64_t(g.stride), quarterTurns(g.rotation),
                            frameBytes.data(), uint64_t(uprightWidth) * PixelBytes);
    reducedValid = false;
    cpuFrameValid = true;
    partialCopiesLeft = PartialCopies;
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
        cpuFrameValid = false;
        const GpuOutcome outcome = reduceOnGpu(g.texture);
        if (outcome == GpuOutcome::Delivered)
            ++frameSerial;
        if (outcome != GpuOutcome::Refused)
            return outcome == GpuOutcome::Delivered;
    }
    // Results still on the GPU are older than this frame and must not replace it later.
    reducer.retirePending();
    reducedValid = false;
    if (!ensureStaging(staging, stagingWidth, stagingHeight, stagingFormat, UINT(g.width), UINT(g.height),
                       DXGI_FORMAT_B8G8R8A8_UNORM, "staging"))
        return false;
    const bool byRects = usesRects(g);
    if (byRects) {
        for (const Rect &r : dirtyRects) {
            const D3D11_BOX box{UINT(r.left), UINT(r.top), 0, UINT(r.right), UINT(r.bottom), 1};
            context->CopySubresourceRegion(staging.get(), 0, UINT(r.left), UINT(r.top), 0, g.texture, 0, &box);
        }
    } else {
        context->CopyResource(staging.get(), g.texture);
    }
    FlightScope readback(ReadbackSpan);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (!mapStaging(staging.get(), mapped, "staging"))
        return false;
    const uint8_t *data = static_cast<const uint8_t *>(mapped.pData);
    if (byRects) {
        capturedWidth = g.width;
        capturedHeight = g.height;
        const uint64_t rowBytes = uint64_t(capturedWidth) * PixelBytes;
        for (const Rect &r : dirtyRects) {
            const Rect c = r.intersected({0, 0, capturedHeight, capturedWidth});
            for (int32_t y = c.top; y < c.bottom; ++y)
                std::memcpy(frameBytes.data() + uint64_t(y) * rowBytes + uint64_t(c.left) * PixelBytes,
                            data + uint64_t(y) * mapped.RowPitch + uint64_t(c.left) * PixelBytes,
                            uint64_t(c.width()) * PixelBytes);
        }
        --partialCopiesLeft;
    } else {
        capturedWidth = uprightWidth;
        capturedHeight = uprightHeight;
        frameBytes.resize(uint64_t(uprightWidth) * uint64_t(uprightHeight) * PixelBytes);
        PixelKernels::rotateCopy32(data, g.width, g.height, mapped.RowPitch, quarterTurns(g.rotation),
                                frameBytes.data(), uint64_t(uprightWidth) * PixelBytes);
        cpuFrameValid = true;
        partialCopiesLeft = PartialCopies;
    }
    context->Unmap(staging.get(), 0);
    ++frameSerial;
    return true;
}

// Copying only the changed rectangles pays while they are few, cover less than half the frame and
// land where they were: the picture kept must be whole, of this size and upright.
bool WinCapture::usesRects(const Grab &g) const
{
    if (!cpuFrameValid || capturedWidth != g.width || capturedHeight != g.height)
        return false;
    if (frameBytes.size() != uint64_t(g.width) * uint64_t(g.height) * PixelBytes)
        return false;
    if (!serverConfig().hardwareDirtyRects || !rectsValid || fullFrame || noNewPixels)
        return false;
    if (dirtyRects.empty() || dirtyRects.size() > MaxCopyRects || partialCopiesLeft < 1 || !unrotated(g.rotation))
        return false;
    int64_t area = 0;
    for (const Rect &r : dirtyRects)
        area += r.area();
    return area * 2 < int64_t(g.width) * int64_t(g.height);
}

bool WinCapture::takeConverted(const Grab &g, int32_t uprightWidth, int32_t uprightHeight)
{
    if (!ensureStaging(sourceStaging, sourceStagingWidth, sourceStagingHeight, sourceStagingFormat, UINT(g.width),
                       UINT(g.height), DXGI_FORMAT(g.format), "source staging"))
        return false;
    context->CopyResource(sourceStaging.get(), g.texture);
    if (!copyConverted(g.width, g.height, g.format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 1 : 2))
        return false;
    reducedValid = false;
    ++frameSerial;
    capturedWidth = uprightWidth;
    capturedHeight = uprightHeight;
    return true;
}

bool WinCapture::ensureStaging(ComOwner<ID3D11Texture2D> &texture, UINT &width, UINT &height, DXGI_FORMAT &format,
                               UINT wantWidth, UINT wantHeight, DXGI_FORMAT wantFormat, const char *label)
{
    if (texture && width == wantWidth && height == wantHeight && format == wantFormat)
        return true;
    texture.reset();
    width = 0;
    height = 0;
    format = DXGI_FORMAT_UNKNOWN;
    cpuFrameValid = false;
    if (!device)
        return false;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = wantWidth;
    desc.Height = wantHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = wantFormat;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    const HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.out());
    if (FAILED(hr) || !texture) {
        if (readBackFailures == 0)
            logErr("CreateTexture2D (%s) failed: 0x%x", label, unsigned(uint32_t(hr)));
        readBackFailed();
        return false;
    }
    width = wantWidth;
    height = wantHeight;
    format = wantFormat;
    return true;
}

bool WinCapture::mapStaging(ID3D11Texture2D *texture, D3D11_MAPPED_SUBRESOURCE &mapped, const char *label)
{
    const HRESULT hr = context->Map(texture, 0, D3D11_MAP_READ, 0, &mapped);
    if (SUCCEEDED(hr) && mapped.pData)
        return true;
    if (SUCCEEDED(hr))
        context->Unmap(texture, 0);
    cpuFrameValid = false;
    if (readBackFailures == 0)
        logErr("Map (%s) failed: 0x%x", label, unsigned(uint32_t(hr)));
    readBackFailed();
    return false;
}

// A frame that could not be read keeps its change: the backend is asked for it again on the next
// cycles, and once a run of failures outlasts the quick retries, every SlowReadBackMs until it is read,
// so that a still desktop never keeps a lost change. Each run of failures is one line (the caller's)
// and, when it outlasts the quick retries, a second one.
void WinCapture::readBackFailed()
{
    ++readBackFailures;
    if (readBackFailures == ReadBackRetries + 1)
        logErr("could not read a frame back in %d tries; trying again every %d ms", int(ReadBackRetries),
               int(SlowReadBackMs));
    if (readBackFailures > ReadBackRetries)
        readBackDueNs.store(steadyNowNs() + SlowReadBackMs * 1000000);
    if (source)
        source->offerAgain();
}

// mode 1: half floats tone-mapped to bytes; mode 2: red and blue exchanged.
bool WinCapture::copyConverted(int32_t width, int32_t height, int mode)
{
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (!mapStaging(sourceStaging.get(), mapped, "source staging"))
        return false;
    const uint64_t rowBytes = uint64_t(width) * PixelBytes;
    std::vector<uint8_t> &rows = unrotated(rotation) ? frameBytes : rotateScratch;
    rows.resize(rowBytes * uint64_t(height));
    const uint8_t *data = static_cast<const uint8_t *>(mapped.pData);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *from = data + uint64_t(y) * mapped.RowPitch;
        uint8_t *to = rows.data() + uint64_t(y) * rowBytes;
        if (mode == 1)
            PixelKernels::toneMapHalfToBgra(reinterpret_cast<const uint16_t *>(from), to, uint64_t(width));
        else
            PixelKernels::swapRedBlue32(from, to, uint64_t(width));
    }
    context->Unmap(sourceStaging.get(), 0);
    if (!unrotated(rotation)) {
        frameBytes.resize(rows.size());
        const uint64_t uprightRow = uint64_t(quarterTurned(rotation) ? height : width) * PixelBytes;
        PixelKernels::rotateCopy32(rotateScratch.data(), width, height, rowBytes, quarterTurns(rotation),
                                frameBytes.data(), uprightRow);
    }
    cpuFrameValid = true;
    partialCopiesLeft = PartialCopies;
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
    int32_t answer = reducer.readBack(reducedFrame);
    while (answer == GpuReducer::NotFinished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        answer = reducer.readBack(reducedFrame);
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
    if (reducer.inFlightCount() == 0 || reducer.readBack(reducedFrame) != GpuReducer::Delivered)
        return false;
    reducedValid = true;
    cpuFrameValid = false;
    ++frameSerial;
    return true;
}

void WinCapture::refreshGeometry()
{
    if (!source)
        return;
    if (source->device() != device.get()) {
        reducer.release();
        reducedValid = false;
        releaseStaging();
        distrustRects = true;
        cpuFrameValid = false;
        partialCopiesLeft = 0;
        rectsValid = false;
        // The device it last adopted is held, so that a new device can never come at the old one's
        // address and go unnoticed by the comparison above.
        device = ComOwner<ID3D11Device>::copyOf(source->device());
        context = source->context();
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
    if (frame.external && frame.external == reducedFrame.external) {
        frame = Image();
        frame.format = nativePixelFormat();
    }
    reducedFrame = Image();
    reducedValid = false;
    wrapsSource = false;
}

void WinCapture::releaseStaging()
{
    staging.reset();
    stagingWidth = stagingHeight = 0;
    stagingFormat = DXGI_FORMAT_UNKNOWN;
    sourceStaging.reset();
    sourceStagingWidth = sourceStagingHeight = 0;
    sourceStagingFormat = DXGI_FORMAT_UNKNOWN;
}

void WinCapture::renderFrame(Image &out)
{
    const int32_t answer = poll();
    if (answer == ICaptureSource::Delivered)
        composedStale = true;
    if ((frameBytes.empty() && !reducedValid) || capturedWidth < 1 || capturedHeight < 1)
        return;
    // After a change of size the pixels kept are the old size's until the first new frame.
    if (!reducedValid && frameBytes.size() != uint64_t(capturedWidth) * uint64_t(capturedHeight) * PixelBytes)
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
    previous.reset();
    handOuts.markAll();
    // The frame of the old size is not handed out again: the next picture is the new size's, so the
    // change is announced once (here) and not again when that picture meets the old one.
    frame = Image();
    frame.format = nativePixelFormat();
    lastCursorValid = false;
    composedStale = true;
    lastCursorHandle = nullptr;
    cachedCursorValid = false;
    cachedCursorHandle = nullptr;
    cpuFrameValid = false;
    reducedValid = false;
    sizeChanged = true;
}

Rect WinCapture::transmittedRect() const
{
    return {0, 0, transmittedHeight, transmittedWidth};
}

void WinCapture::addCompacted(DamageRegion &region, const Rect &rect) const
{
    region.rects.push_back(rect);
    if (region.rects.size() < region.compactAt)
        return;
    region.mergePass(true);
    region.compactAt = std::max<uint64_t>(CompactFloor, region.rects.size() * 2);
}

void WinCapture::takeDamage(DamageRegion &out)
{
    out.reset();
    out.mergePercent = 35;
    out.compactAt = CompactFloor;
    // A cycle that found nothing was not handed out, and needs not be: previous still holds its picture.
    bool synced = quietBefore && previous;
    quietBefore = false;
    if (handedOut && previous) {
        syncPrevious(*previous, frame, pending, fullSync);
        pending.reset();
        pending.compactAt = CompactFloor;
        fullSync = false;
        handedOut = false;
        synced = true;
    }
    renderFrame(frame);
    if (frame.isNull())
        return;
    renderedByDamage = true;
    FlightScope scope(DamageSpan);
    const bool newFrame = frameSerial != serialAtLastDamage;
    serialAtLastDamage = frameSerial;
    if (!previous || previous->width != frame.width || previous->height != frame.height) {
        if (previous) {
            transmittedWidth = frame.width;
            transmittedHeight = frame.height;
            sizeChanged = true;
            logOut("ChangeResTransmitted: %dx%d", transmittedWidth, transmittedHeight);
        }
        previous = std::make_unique<Image>();
        previous->copyFrom(&frame);
        pending.reset();
        pending.compactAt = CompactFloor;
        fullSync = false;
        handOuts.markAll();
        if (transmittedWidth > 0 && transmittedHeight > 0)
            out.rects.push_back(transmittedRect());
        return;
    }
    findDamage(newFrame, synced, out);
    addCursorDamage(cursorInFrame() && capturedWidth == transmittedWidth && capturedHeight == transmittedHeight, out);
    if (newFrame)
        distrustRects = false;
    addVirtualCursorDamage(out);
    // The backend's rectangles are damage like any other: previous and the hand-outs copy them alone.
    // Were they to miss a change, previous keeps the old pixels there, and the next comparison finds it.
    for (const Rect &r : out.rects)
        addCompacted(pending, r);
    handOuts.markChanged(out.rects);
    quietBefore = out.isEmpty();
    rectsValid = false;
    dirtyRects.clear();
    if (source)
        source->noteDamage(!out.isEmpty());
}

// The backend's own rectangles when it vouches for them, else a comparison with previous. A backend
// that says everything may have changed (several presents in one frame, metadata it could not give)
// vouches for nothing: the comparison finds what really changed, which is rarely the whole screen.
void WinCapture::findDamage(bool newFrame, bool synced, DamageRegion &region)
{
    const bool identity = cursorInFrame() && capturedWidth == transmittedWidth && capturedHeight == transmittedHeight;
    const bool cursorFree = !cursorInFrame() || identity;
    if (!newFrame && synced && cursorFree)
        return;
    const bool trusted = serverConfig().hardwareDirtyRects && rectsValid && !fullFrame && synced &&
                         !distrustRects && capturedWidth == transmittedWidth && capturedHeight == transmittedHeight;
    if (trusted && noNewPixels && cursorFree)
        return;
    if (trusted && !noNewPixels) {
        for (const Rect &r : dirtyRects) {
            const Rect c = r.intersected(transmittedRect());
            if (!c.isEmpty())
                addCompacted(region, c);
        }
        if (!region.isEmpty())
            return;
    }
    region = diffImages(differ, previous.get(), &frame);
}

void WinCapture::syncPrevious(Image &prev, const Image &current, const DamageRegion &damage, bool whole)
{
    if (current.isNull())
        return;
    const bool sameShape = !prev.isNull() && prev.width == current.width && prev.height == current.height &&
                           prev.format == current.format && prev.data() != current.data();
    if (whole || !sameShape) {
        prev.copyFrom(&current);
        return;
    }
    const Rect bound{0, 0, current.height, current.width};
    for (const Rect &r : damage.rects) {
        const Rect c = r.intersected(bound);
        if (!c.isEmpty())
            prev.copyRect(current, c.left, c.top, c);
    }
}

bool WinCapture::grabFrame(Image &img)
{
    if (!renderedByDamage) {
        fullSync = true;
        handOuts.markAll();
        renderFrame(frame);
    }
    renderedByDamage = false;
    if (frame.isNull())
        return false;
    handOuts.copy(frame, img);
    if (drawVirtualCursor(img))
        handOuts.forget(img);
    handedOut = true;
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

// frameBytes with the cursor over it. While the picture stays, only the cursor's old rectangle is
// restored and the new one drawn, and the two become the cursor damage of identity frames.
const uint8_t *WinCapture::composeCursor()
{
    oldCursorDamage = newCursorDamage = Rect();
    const size_t bytes = size_t(capturedWidth) * size_t(capturedHeight) * 4;
    const bool copyAll = composedBytes.size() != bytes || composedStale;
    CURSORINFO info{};
    info.cbSize = sizeof info;
    const bool visible = GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING) && info.hCursor;
    const HCURSOR handle = visible ? info.hCursor : nullptr;
    const bool unchanged = lastCursorValid && handle == lastCursorHandle &&
                           (!visible || (info.ptScreenPos.x == lastCursorPos.x && info.ptScreenPos.y == lastCursorPos.y));
    if (copyAll) {
        composedBytes.assign(frameBytes.begin(), frameBytes.begin() + std::ptrdiff_t(std::min(bytes, frameBytes.size())));
        composedBytes.resize(bytes);
        composedStale = false;
        // The backend's rectangles of a new picture need not cover where the cursor was.
        if (!unchanged)
            oldCursorDamage = cursorRect;
    } else if (unchanged) {
        return composedBytes.data();
    } else if (!cursorRect.isEmpty() && composedBytes.size() == frameBytes.size()) {
        const size_t rowBytes = size_t(capturedWidth) * 4;
        const size_t offset = size_t(cursorRect.left) * 4;
        for (int32_t y = cursorRect.top; y < cursorRect.bottom; ++y)
            std::memcpy(composedBytes.data() + size_t(y) * rowBytes + offset,
                        frameBytes.data() + size_t(y) * rowBytes + offset, size_t(cursorRect.width()) * 4);
        oldCursorDamage = cursorRect;
    }
    newCursorDamage = cursorRect = drawCursorShape(info, visible, composedBytes.data(), capturedWidth, capturedHeight);
    lastCursorHandle = handle;
    lastCursorPos = info.ptScreenPos;
    lastCursorValid = true;
    return composedBytes.data();
}

// Blends the cursor onto pixels (width x height, native) and gives the rectangle it covers.
Rect WinCapture::drawCursorShape(const CURSORINFO &info, bool visible, uint8_t *pixels, int32_t width, int32_t height)
{
    if (!visible || !cursorTracker)
        return Rect();
    if (!cachedCursorValid || info.hCursor != cachedCursorHandle) {
        if (!cursorTracker->shapeOf(info.hCursor, cursorImage, cursorMask, cursorHotX, cursorHotY))
            return Rect();
        cachedCursorHandle = info.hCursor;
        cachedCursorValid = true;
    }
    if (cursorImage.width < 1 || cursorImage.height < 1 || !cursorImage.hasPixelData())
        return Rect();
    const int32_t left = info.ptScreenPos.x - desktop.left - cursorHotX;
    const int32_t top = info.ptScreenPos.y - desktop.top - cursorHotY;
    const Rect placed = Rect::fromXywh(left, top, cursorImage.width, cursorImage.height);
    const Rect clipped = placed.intersected({0, 0, height, width});
    if (clipped.isEmpty())
        return Rect();
    for (int32_t y = clipped.top; y < clipped.bottom; ++y)
        ColorSIMD::alphaOver(cursorImage.row(y - top) + size_t(clipped.left - left) * 4,
                             pixels + (size_t(y) * size_t(width) + size_t(clipped.left)) * 4,
                             uint64_t(clipped.width()));
    return clipped;
}

void WinCapture::addCursorDamage(bool identity, DamageRegion &region) const
{
    if (!identity)
        return;
    for (const Rect &r : {oldCursorDamage, newCursorDamage}) {
        const Rect c = r.intersected(transmittedRect());
        if (!c.isEmpty())
            addCompacted(region, c);
    }
}

// The crosshair is drawn only into hand-outs, so its old and new boxes are damage of their own.
void WinCapture::addVirtualCursorDamage(DamageRegion &region)
{
    if (!serverConfig().virtualCursor || serverConfig().cursorPipeline)
        return;
    int32_t x = -1, y = -1;
    pointerPos(x, y);
    if (x == lastVirtualPointer.x && y == lastVirtualPointer.y)
        return;
    ensureCrosshair();
    for (const POINT &p : {lastVirtualPointer, POINT{x, y}}) {
        if (p.x < 0 || p.y < 0)
            continue;
        const Rect c = crosshairBox(p.x, p.y).intersected(transmittedRect());
        if (!c.isEmpty())
            addCompacted(region, c);
    }
    lastVirtualPointer = {x, y};
}

void WinCapture::ensureCrosshair()
{
    if (crosshairBuiltScale == 1.0)
        return;
    const ServerConfig &config = serverConfig();
    crosshairParams = crosshairGeometry(config.virtualCursorSize, config.virtualCursorBorder, 1.0);
    const int32_t side = std::max<int32_t>(crosshairParams.side, 0);
    crosshairPixels.assign(size_t(side) * size_t(side), 0u);
    drawCrosshair(crosshairPixels.data(), crosshairParams, 0xFFFFFFFFu, 0xFF000000u);
    crosshairBuiltScale = 1.0;
}

Rect WinCapture::crosshairBox(int32_t x, int32_t y) const
{
    return Rect::fromXywh(x - crosshairParams.centreX, y - crosshairParams.centreY, crosshairParams.side,
                          crosshairParams.side);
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
    ensureCrosshair();
    uint8_t *out = img.mutableData();
    if (!out || img.format.bytesPerPixel() != 4)
        return false;
    const Rect box = crosshairBox(x, y);
    const Rect c = box.intersected({0, 0, img.height, img.width});
    for (int32_t row = c.top; row < c.bottom; ++row) {
        const uint32_t *from = crosshairPixels.data() + size_t(row - box.top) * size_t(crosshairParams.side);
        uint8_t *to = out + size_t(row) * img.rowBytes();
        for (int32_t col = c.left; col < c.right; ++col) {
            const uint32_t pixel = from[col - box.left];
            if (pixel > 0x00FFFFFFu)
                std::memcpy(to + size_t(col) * 4, &pixel, 4);
        }
    }
    return true;
}

} // namespace Vymora
