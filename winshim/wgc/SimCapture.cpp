/*
 * Plays Windows Graphics Capture over the simulated desktop. CreateForMonitor makes an item and
 * CreateFreeThreaded a pool; the pool makes a session for an item, and the session's StartCapture
 * tells the pool which monitor to follow. Nothing is pushed from there on: each TryGetNextFrame
 * looks at the monitor as it is then and compares it with the sequence, size and rotation the pool
 * remembers. Frames and sessions hold references on their pool, so it outlives them, and a frame
 * occupies one of the pool's buffers until it is closed.
 */
#include "winshim/wgc/SimCapture.h"

#include "winshim/display/SimDesktop.h"
#include "winshim/dxgi/DesktopBgra.h"
#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <cstring>

namespace winshim {

namespace {

constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);

// Atomic, because objects of a free-threaded pool may be made and released on different threads.
std::atomic<int> liveObjects{0};

// A detached monitor counts as not found, and out is then left as it was.
bool findMonitor(const std::string &name, SimMonitor &out)
{
    for (const SimMonitor &m : simMonitors()) {
        if (m.name == name && m.attached) {
            out = m;
            return true;
        }
    }
    return false;
}

// Takes the last present for the newest, so the list must be in rising order of sequence. Without
// presents the answer is 0.
int64_t latestSequence(const SimMonitor &m)
{
    return m.presents.empty() ? 0 : intOf(member(m.presents.back(), "sequence"));
}

// A rectangle that is no array or is too short is read as if the missing element were null, not
// past its end.
LONG coordinate(const Json &rect, size_t i)
{
    return LONG(intOf(rect.is_array() && i < rect.size() ? rect[i] : Json()));
}

// Converts edges to position and extent: (10, 20, 110, 70) becomes x 10, y 20, width 100, height
// 50.
RectInt32 regionOf(LONG left, LONG top, LONG right, LONG bottom)
{
    return {left, top, right - left, bottom - top};
}

// A move holds its source point and then the destination's edges, and reports both places, since
// the picture may have changed at either. [0, 0, 100, 50, 300, 150] gives the source at 0,0 and
// the destination at 100,50, both 200 by 100.
void addPresent(const Json &present, std::vector<RectInt32> &regions)
{
    for (const Json &m : elements(member(present, "moves"))) {
        const LONG sx = coordinate(m, 0), sy = coordinate(m, 1);
        const LONG l = coordinate(m, 2), t = coordinate(m, 3), r = coordinate(m, 4), b = coordinate(m, 5);
        regions.push_back(regionOf(sx, sy, sx + (r - l), sy + (b - t)));
        regions.push_back(regionOf(l, t, r, b));
    }
    for (const Json &d : elements(member(present, "dirty")))
        regions.push_back(regionOf(coordinate(d, 0), coordinate(d, 1), coordinate(d, 2), coordinate(d, 3)));
}

// The monitor's upright picture in the pool's BGRA texture, cut or padded to the texture's size. As
// on Windows, a pool of 8-bit pixels gets an 8-bit picture of any monitor, a half-float one included.
SimTexture *frameTexture(const SimMonitor &m, SizeInt32 size)
{
    SimTexture *texture = SimTexture::createFrame(UINT(size.Width), UINT(size.Height));
    if (!texture)
        return nullptr;
    texture->origin = m.name;
    // The step between source rows comes from the monitor's full width, even when fewer pixels are
    // copied. A 1920x1080 monitor in a 1280x720 texture gives the first 1280 pixels of its first
    // 720 rows: the upper left part, unscaled.
    const size_t rowBytes = size_t(m.width) * size_t(m.bytesPerPixel());
    const UINT width = std::min(UINT(size.Width), UINT(m.width));
    const UINT height = std::min(UINT(size.Height), UINT(m.height));
    readMonitorPicture(m, [&](const uint8_t *picture) {
        for (UINT y = 0; y < height; ++y)
            toDesktopBgra(m.format, picture + y * rowBytes, texture->row(y), width);
    });
    return texture;
}

} // namespace

int liveRuntimeObjects()
{
    return liveObjects.load();
}

void countRuntimeObject(int change)
{
    liveObjects.fetch_add(change);
}

// Asked by offers in frames and sessions: while this is false, a query for
// IDirect3D11CaptureFrame2 or IGraphicsCaptureSession6 fails with E_NOINTERFACE, though the
// classes implement both.
bool dirtyRegionsOffered()
{
    return boolOf(member(machineSetting("graphicsCapture"), "dirtyRegions"));
}

// Takes its own reference, so the caller keeps and must release the one it has.
SimRuntimeDevice::SimRuntimeDevice(ID3D11Device *device) : device_(device)
{
    device_->AddRef();
}

SimRuntimeDevice::~SimRuntimeDevice()
{
    device_->Release();
}

// The way back from the runtime's wrapper to the Direct3D object: the wrapped device answers the
// query and counts the reference.
HRESULT SimRuntimeDevice::GetInterface(REFIID iid, void **object)
{
    return device_->QueryInterface(iid, object);
}

// The surface holds the texture itself, not the frame, so it stays usable after the frame is
// closed or released.
SimSurface::SimSurface(SimTexture *texture) : texture_(texture)
{
    static_cast<ID3D11Texture2D *>(texture_)->AddRef();
}

SimSurface::~SimSurface()
{
    static_cast<ID3D11Texture2D *>(texture_)->Release();
}

HRESULT SimSurface::GetInterface(REFIID iid, void **object)
{
    return static_cast<ID3D11Texture2D *>(texture_)->QueryInterface(iid, object);
}

HRESULT SimRegionList::GetAt(UINT32 index, RectInt32 *item)
{
    if (!item)
        return E_POINTER;
    // An index equal to the size is already out of bounds; with three regions the last valid index
    // is 2.
    if (index >= regions_.size())
        return E_BOUNDS;
    *item = regions_[index];
    return S_OK;
}

HRESULT SimRegionList::get_Size(UINT32 *size)
{
    if (!size)
        return E_POINTER;
    *size = UINT32(regions_.size());
    return S_OK;
}

HRESULT SimCaptureItem::get_Size(SizeInt32 *size)
{
    if (!size)
        return E_POINTER;
    *size = size_;
    return S_OK;
}

// Affects later frames only: those already handed out keep their textures and still count as open.
// What was captured last is left alone, so the capture goes on without a new handover. With three
// frames open and a new count of 2, no frame comes until two of them are closed.
HRESULT SimFramePool::Recreate(IDirect3DDevice *device, DirectXPixelFormat format, INT32 numberOfBuffers,
                               SizeInt32 size)
{
    HRESULT forced = S_OK;
    if (forcedResult("Recreate", E_FAIL, forced))
        return forced;
    if (closed_)
        return RO_E_CLOSED;
    if (!device || format != DirectXPixelFormat_B8G8R8A8UIntNormalized || numberOfBuffers < 1 || size.Width < 1
        || size.Height < 1)
        return E_INVALIDARG;
    buffers_ = numberOfBuffers;
    size_ = size;
    return S_OK;
}

// Called by the session's StartCapture. It sets the baseline nextPresents compares with: presents
// up to the newest one now are skipped, and the whole monitor is due as the first frame unless the
// monitor is idle.
void SimFramePool::start(const std::string &monitor, bool reportRegions)
{
    SimMonitor m;
    const bool found = findMonitor(monitor, m);
    monitor_ = monitor;
    reportRegions_ = reportRegions;
    started_ = true;
    handOver_ = found && !m.idle;
    lastSequence_ = found ? latestSequence(m) : 0;
    lastContent_ = {m.width, m.height};
    lastRotation_ = m.rotation;
}

// The presents since the last frame, or the whole monitor when it is handed over or changed its mode:
// after a new size or orientation the desktop draws itself again, also when nothing presents.
bool SimFramePool::nextPresents(std::vector<RectInt32> &regions, SizeInt32 &content)
{
    SimMonitor m;
    if (!findMonitor(monitor_, m))
        return false;
    content = {m.width, m.height};
    // Rotation is compared as well, since a half turn changes the picture but not the size.
    const bool resized =
        content.Width != lastContent_.Width || content.Height != lastContent_.Height || m.rotation != lastRotation_;
    size_t taken = 0;
    for (const Json &p : elements(m.presents)) {
        const int64_t sequence = intOf(member(p, "sequence"));
        // With lastSequence_ at 7 and presents 6 to 9 in the list, 8 and 9 are taken and their
        // regions join in one frame. This relies on rising sequences; a lower one after a higher
        // one would be skipped.
        if (sequence <= lastSequence_)
            continue;
        addPresent(p, regions);
        lastSequence_ = sequence;
        ++taken;
    }
    if (!handOver_ && !resized && taken == 0)
        return false;
    if (handOver_ || resized) {
        // Replaces the collected regions, as the full monitor already covers them. The presents
        // still count as taken.
        regions.assign(1, RectInt32{0, 0, m.width, m.height});
    }
    if (taken)
        tallyMonitor(m.name, "presentsTaken", int64_t(taken));
    // The handover and the mode change are settled only once a frame is due; the early returns
    // above leave both pending.
    handOver_ = false;
    lastContent_ = content;
    lastRotation_ = m.rotation;
    return true;
}

HRESULT SimFramePool::TryGetNextFrame(IDirect3D11CaptureFrame **frame)
{
    if (!frame)
        return E_POINTER;
    *frame = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("TryGetNextFrame", E_FAIL, forced))
        return forced;
    if (closed_)
        return RO_E_CLOSED;
    // No frame is not an error: the caller gets S_OK with a null frame. When the buffers are all
    // out, the presents are not looked at, so they stay pending and go into the frame that follows
    // a Close.
    if (!started_ || open_.load() >= buffers_)
        return S_OK;
    std::vector<RectInt32> regions;
    SizeInt32 content{0, 0};
    // Taken before the look at the presents, so the note that the reader caught up does not carry
    // a time later than the state it saw.
    const int64_t stamp = machineStamp();
    if (!nextPresents(regions, content)) {
        noteCaughtUp(monitor_, "wgc", stamp, 2);
        return S_OK;
    }
    SimMonitor m;
    findMonitor(monitor_, m);
    // The texture has the pool's size, while the content size is the monitor's. After a change
    // from 1920x1080 to 1280x720 the frame has a 1920x1080 texture and reports 1280x720, which
    // tells the caller to call Recreate.
    SimTexture *texture = frameTexture(m, size_);
    if (!texture)
        return E_OUTOFMEMORY;
    tallyMonitor(monitor_, "frames");
    *frame = new SimCaptureFrame(this, texture, content, reportRegions_ ? std::move(regions) : std::vector<RectInt32>());
    // The frame has added its own reference, so the one from the texture's creation is dropped
    // here.
    static_cast<ID3D11Texture2D *>(texture)->Release();
    return S_OK;
}

HRESULT SimFramePool::CreateCaptureSession(IGraphicsCaptureItem *item, IGraphicsCaptureSession **session)
{
    if (!session)
        return E_POINTER;
    *session = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateCaptureSession", E_FAIL, forced))
        return forced;
    // The item must be this module's own class, because the session needs its monitor name. A null
    // pointer or another implementation of the interface ends in E_INVALIDARG.
    SimCaptureItem *own = dynamic_cast<SimCaptureItem *>(static_cast<IGraphicsCaptureItem *>(item));
    if (!own)
        return E_INVALIDARG;
    // A pool serves one session; a second request is refused in the same way as one on a closed
    // pool.
    if (closed_ || sessionMade_)
        return E_ILLEGAL_METHOD_CALL;
    sessionMade_ = true;
    *session = new SimCaptureSession(this, own);
    return S_OK;
}

// Later calls for frames get RO_E_CLOSED. Frames already handed out keep their textures and can
// still be read.
HRESULT SimFramePool::Close()
{
    closed_ = true;
    started_ = false;
    return S_OK;
}

// The reference on the pool lets Close reach it even after the program has released its own.
// frameOpened is paired with the frameDone in Close.
SimCaptureFrame::SimCaptureFrame(SimFramePool *pool, SimTexture *texture, SizeInt32 content,
                                 std::vector<RectInt32> regions)
    : pool_(pool), texture_(texture), content_(content), regions_(std::move(regions))
{
    static_cast<IDirect3D11CaptureFramePool *>(pool_)->AddRef();
    static_cast<ID3D11Texture2D *>(texture_)->AddRef();
    pool_->frameOpened();
}

SimCaptureFrame::~SimCaptureFrame()
{
    // Comes first because it still uses the pool; the Release of the pool at the end may destroy
    // it.
    Close();
    static_cast<ID3D11Texture2D *>(texture_)->Release();
    static_cast<IDirect3D11CaptureFramePool *>(pool_)->Release();
}

bool SimCaptureFrame::offers(REFIID riid) const
{
    return !(riid == IID_IDirect3D11CaptureFrame2) || dirtyRegionsOffered();
}

HRESULT SimCaptureFrame::get_Surface(IDirect3DSurface **surface)
{
    if (!surface)
        return E_POINTER;
    *surface = nullptr;
    // Only the surface is refused after Close; the content size and the regions are still
    // answered.
    if (closed_)
        return RO_E_CLOSED;
    *surface = new SimSurface(texture_);
    return S_OK;
}

HRESULT SimCaptureFrame::get_ContentSize(SizeInt32 *size)
{
    if (!size)
        return E_POINTER;
    *size = content_;
    return S_OK;
}

HRESULT SimCaptureFrame::get_DirtyRegions(IVectorView<RectInt32> **regions)
{
    if (!regions)
        return E_POINTER;
    *regions = new SimRegionList(regions_);
    return S_OK;
}

// Gives the frame's buffer back to its pool.
HRESULT SimCaptureFrame::Close()
{
    // Close may be called by the program and again by the destructor, yet the buffer must go back
    // once, or the pool would count more free buffers than it has.
    if (!closed_)
        pool_->frameDone();
    closed_ = true;
    return S_OK;
}

SimCaptureSession::SimCaptureSession(SimFramePool *pool, SimCaptureItem *item) : pool_(pool), item_(item)
{
    static_cast<IDirect3D11CaptureFramePool *>(pool_)->AddRef();
    static_cast<IGraphicsCaptureItem *>(item_)->AddRef();
}

SimCaptureSession::~SimCaptureSession()
{
    // Stops a capture that is still running, and so must come before the pool is released.
    Close();
    static_cast<IGraphicsCaptureItem *>(item_)->Release();
    static_cast<IDirect3D11CaptureFramePool *>(pool_)->Release();
}

bool SimCaptureSession::offers(REFIID riid) const
{
    return !(riid == IID_IGraphicsCaptureSession6) || dirtyRegionsOffered();
}

HRESULT SimCaptureSession::StartCapture()
{
    HRESULT forced = S_OK;
    if (forcedResult("StartCapture", E_FAIL, forced))
        return forced;
    // A session starts once: started_ stays set through Close, so neither a second start nor one
    // after closing is accepted.
    if (started_ || closed_)
        return E_ILLEGAL_METHOD_CALL;
    started_ = true;
    // The region mode is read here once. One set later does not reach the pool, and without one
    // the frames carry empty region lists.
    pool_->start(item_->monitor(), regionMode_ >= 0);
    Json record = {{"monitor", item_->monitor()}, {"cursor", cursor_}, {"border", border_}};
    if (regionMode_ >= 0)
        record["dirtyRegionMode"] = regionMode_;
    // Records the settings as they were at the start; later changes to cursor or border do not
    // show in it.
    observe("captureSessions", record);
    return S_OK;
}

HRESULT SimCaptureSession::put_IsCursorCaptureEnabled(boolean value)
{
    // Goes only into the record that StartCapture writes; the frames' pixels do not depend on it.
    cursor_ = value != 0;
    return S_OK;
}

HRESULT SimCaptureSession::put_IsBorderRequired(boolean value)
{
    border_ = value != 0;
    return S_OK;
}

HRESULT SimCaptureSession::put_DirtyRegionMode(GraphicsCaptureDirtyRegionMode mode)
{
    HRESULT forced = S_OK;
    if (forcedResult("put_DirtyRegionMode", E_FAIL, forced))
        return forced;
    regionMode_ = int(mode);
    return S_OK;
}

HRESULT SimCaptureSession::Close()
{
    // The pool is stopped once, and only if this session had started it.
    if (started_ && !closed_)
        pool_->stop();
    closed_ = true;
    return S_OK;
}

HRESULT SimSessionStatics::IsSupported(boolean *result)
{
    if (!result)
        return E_POINTER;
    *result = 0;
    HRESULT forced = S_OK;
    if (forcedResult("IsSupported", E_FAIL, forced))
        return forced;
    *result = boolOf(member(machineSetting("graphicsCapture"), "supported"), true) ? 1 : 0;
    return S_OK;
}

HRESULT SimItemInterop::CreateForMonitor(HMONITOR monitor, REFIID iid, void **item)
{
    if (!item)
        return E_POINTER;
    *item = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateForMonitor", E_INVALIDARG, forced))
        return forced;
    // The display module's monitor handles are the monitor's place in the list plus one.
    const size_t index = reinterpret_cast<uintptr_t>(monitor) - 1;
    const std::vector<SimMonitor> monitors = simMonitors();
    // Handle 1 is the first monitor. A null handle would wrap index round to the largest value,
    // and it is refused together with handles past the list and detached monitors.
    if (!monitor || index >= monitors.size() || !monitors[index].attached)
        return E_INVALIDARG;
    const SimMonitor &m = monitors[index];
    // The item gets the monitor's name and its size as of now. The pool later looks the monitor up
    // by name, so a new mode shows in a frame's content size.
    SimCaptureItem *made = new SimCaptureItem(m.name, {m.width, m.height});
    const HRESULT result = made->QueryInterface(iid, item);
    static_cast<IGraphicsCaptureItem *>(made)->Release();
    return result;
}

HRESULT SimPoolStatics::CreateFreeThreaded(IDirect3DDevice *device, DirectXPixelFormat format, INT32 numberOfBuffers,
                                           SizeInt32 size, IDirect3D11CaptureFramePool **pool)
{
    if (!pool)
        return E_POINTER;
    *pool = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateFreeThreaded", E_FAIL, forced))
        return forced;
    // The device must be given but is not kept, as the frames' textures are made without it. The
    // conditions are the same as in Recreate, so a pool cannot be changed into one that could not
    // have been created.
    if (!device || format != DirectXPixelFormat_B8G8R8A8UIntNormalized || numberOfBuffers < 1 || size.Width < 1
        || size.Height < 1)
        return E_INVALIDARG;
    *pool = new SimFramePool(numberOfBuffers, size);
    return S_OK;
}

} // namespace winshim
