#include "server/platform/windows/WgcSource.h"

#include "common/windows/ComOwner.h"
#include "common/windows/WindowsBuild.h"
#include "server/base/Log.h"
#include "server/base/SteadyClock.h"
#include "server/platform/windows/ComHelpers.h"
#include "server/platform/windows/OutputRect.h"
#include "server/platform/windows/RuntimeApartment.h"
#include "server/platform/windows/WindowsRuntime.h"

#include <algorithm>
#include <vector>

namespace Vymora {

namespace {

// The first build whose capture session can be made for a monitor from a desktop program.
constexpr uint32_t LastBuildWithoutCapture = 18361;
constexpr INT32 PoolBuffers = 2;
// A backend that would not open is not tried again sooner: each try enters the apartment, makes a
// device and prints its failure, and the capture thread asks about 60 times a second.
constexpr int64_t RetrySpacingNs = 1000000000;

const WCHAR *const SessionClass = VY_W("Windows.Graphics.Capture.GraphicsCaptureSession");
const WCHAR *const ItemClass = VY_W("Windows.Graphics.Capture.GraphicsCaptureItem");
const WCHAR *const FramePoolClass = VY_W("Windows.Graphics.Capture.Direct3D11CaptureFramePool");

template <typename T>
ComOwner<T> queried(IUnknown *from, REFIID iid)
{
    void *found = nullptr;
    if (!from || FAILED(from->QueryInterface(iid, &found)))
        return ComOwner<T>();
    return ComOwner<T>(static_cast<T *>(found));
}

// The activation factory of a runtime class, as the interface iid names.
template <typename T>
ComOwner<T> runtimeFactory(const WCHAR *className, REFIID iid)
{
    return ComOwner<T>(static_cast<T *>(activationFactory(className, iid)));
}

// Runtime objects hold system resources until they are closed, not merely released.
void closeObject(IUnknown *object)
{
    const ComOwner<IClosable> closable = queried<IClosable>(object, IID_IClosable);
    if (closable)
        closable->Close();
}

template <typename T>
void closeAndRelease(ComOwner<T> &object)
{
    if (object)
        closeObject(object.get());
    object.reset();
}

// A frame goes back to its pool however the hand-over ends, an escaping exception included.
struct HeldFrame {
    ComOwner<IDirect3D11CaptureFrame> frame;
    ~HeldFrame() { closeAndRelease(frame); }
};

// Said before the capture opens again, so that the log gives the reason for its next "capturing" line.
void logDisplayChange(const RECT &rect)
{
    logOut("display changed: %dx%d at %d,%d", int(rect.right - rect.left), int(rect.bottom - rect.top),
           int(rect.left), int(rect.top));
}

bool sameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A dirty region clipped to the frame; computed wide, as the regions come from the system unchecked.
Rect clippedRegion(const RectInt32 &r, int32_t width, int32_t height)
{
    const int64_t bottom = std::min<int64_t>(int64_t(r.Y) + r.Height, height);
    const int64_t right = std::min<int64_t>(int64_t(r.X) + r.Width, width);
    return {std::max(r.Y, 0), std::max(r.X, 0), int32_t(bottom), int32_t(right)};
}

} // namespace

struct WgcSource::State {
    std::unique_ptr<RuntimeApartment> apartment;
    ComOwner<ID3D11Device> device;
    ComOwner<ID3D11DeviceContext> context;
    ComOwner<IDirect3DDevice> runtimeDevice;
    ComOwner<IGraphicsCaptureItem> item;
    ComOwner<IDirect3D11CaptureFramePool> framePool;
    ComOwner<IGraphicsCaptureSession> session;
    HMONITOR monitor = nullptr;
    RECT outputRect{0, 0, 0, 0};
    int32_t poolWidth = 0;
    int32_t poolHeight = 0;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    bool opened = false;
    bool dirtyRegions = false;
    std::vector<Rect> rects;
};

WgcSource::WgcSource() : state_(std::make_unique<State>()) {}

WgcSource::~WgcSource()
{
    close();
}

ID3D11Device *WgcSource::device()
{
    return state_->device.get();
}

ID3D11DeviceContext *WgcSource::context()
{
    return state_->context.get();
}

RECT WgcSource::desktopRect()
{
    return state_->outputRect;
}

void WgcSource::size(int32_t &width, int32_t &height)
{
    width = state_->frameWidth;
    height = state_->frameHeight;
}

bool WgcSource::open()
{
    if (state_->opened)
        return true;
    if (openSteps())
        return true;
    close();
    nextOpenNs_ = steadyNowNs() + RetrySpacingNs;
    return false;
}

bool WgcSource::openSteps()
{
    State &s = *state_;
    if (!wgcAvailable()) {
        logErr("Windows.Graphics.Capture is not available on this system");
        return false;
    }
    s.apartment = std::make_unique<RuntimeApartment>();
    if (!s.apartment->usable())
        return false;
    if (!findOutputRect(s.outputRect, &s.monitor)) {
        logErr("no attached display found");
        return false;
    }
    if (!makeDevice() || !makeItem() || !makePool())
        return false;
    if (FAILED(s.framePool->CreateCaptureSession(s.item.get(), s.session.out())) || !s.session)
        return false;
    configureSession();
    if (FAILED(s.session->StartCapture())) {
        logErr("StartCapture failed");
        return false;
    }
    s.opened = true;
    logOut("capturing %dx%d at %d,%d through Windows.Graphics.Capture%s", s.frameWidth, s.frameHeight,
           int(s.outputRect.left), int(s.outputRect.top), s.dirtyRegions ? ", with damage from the compositor" : "");
    return true;
}

bool WgcSource::makeDevice()
{
    State &s = *state_;
    const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                         nullptr, 0, D3D11_SDK_VERSION, s.device.out(), nullptr, s.context.out());
    if (FAILED(hr) || !s.device) {
        logErr("D3D11CreateDevice failed: 0x%x", hex(hr));
        return false;
    }
    const ComOwner<IDXGIDevice> dxgi = queried<IDXGIDevice>(s.device.get(), IID_IDXGIDevice);
    ComOwner<IInspectable> wrapper;
    if (dxgi && SUCCEEDED(runtimeDeviceFor(dxgi.get(), wrapper.out())))
        s.runtimeDevice = queried<IDirect3DDevice>(wrapper.get(), IID_IDirect3DDevice);
    if (!s.runtimeDevice) {
        logErr("could not present the D3D device to the Windows Runtime");
        return false;
    }
    return true;
}

bool WgcSource::makeItem()
{
    State &s = *state_;
    const auto interop = runtimeFactory<IGraphicsCaptureItemInterop>(ItemClass, IID_IGraphicsCaptureItemInterop);
    if (!interop) {
        logErr("no GraphicsCaptureItem factory");
        return false;
    }
    const HRESULT hr =
        interop->CreateForMonitor(s.monitor, IID_IGraphicsCaptureItem, reinterpret_cast<void **>(s.item.out()));
    if (FAILED(hr) || !s.item) {
        logErr("CreateForMonitor failed: 0x%x", hex(hr));
        return false;
    }
    return true;
}

bool WgcSource::makePool()
{
    State &s = *state_;
    SizeInt32 size{0, 0};
    if (FAILED(s.item->get_Size(&size)) || size.Width <= 0 || size.Height <= 0)
        return false;
    s.poolWidth = s.frameWidth = size.Width;
    s.poolHeight = s.frameHeight = size.Height;
    const auto statics =
        runtimeFactory<IDirect3D11CaptureFramePoolStatics2>(FramePoolClass, IID_IDirect3D11CaptureFramePoolStatics2);
    HRESULT hr = E_NOINTERFACE;
    if (statics)
        hr = statics->CreateFreeThreaded(s.runtimeDevice.get(), DirectXPixelFormat_B8G8R8A8UIntNormalized, PoolBuffers,
                                         size, s.framePool.out());
    if (FAILED(hr) || !s.framePool) {
        logErr("CreateFreeThreaded failed: 0x%x", hex(hr));
        return false;
    }
    return true;
}

// The cursor is drawn by the plugin or the client, never baked into the picture; the border would show
// on the captured screen; the dirty regions spare the plugin its picture comparison.
void WgcSource::configureSession()
{
    State &s = *state_;
    const auto cursor = queried<IGraphicsCaptureSession2>(s.session.get(), IID_IGraphicsCaptureSession2);
    if (cursor)
        cursor->put_IsCursorCaptureEnabled(false);
    const auto border = queried<IGraphicsCaptureSession3>(s.session.get(), IID_IGraphicsCaptureSession3);
    if (border)
        border->put_IsBorderRequired(false);
    const auto regions = queried<IGraphicsCaptureSession6>(s.session.get(), IID_IGraphicsCaptureSession6);
    if (regions)
        s.dirtyRegions = SUCCEEDED(regions->put_DirtyRegionMode(GraphicsCaptureDirtyRegionMode_ReportOnly));
}

void WgcSource::close()
{
    State &s = *state_;
    closeAndRelease(s.session);
    closeAndRelease(s.framePool);
    s.item.reset();
    s.runtimeDevice.reset();
    s.context.reset();
    s.device.reset();
    s.rects.clear();
    s.opened = false;
    s.dirtyRegions = false;
    s.apartment.reset();
}

bool WgcSource::reopen()
{
    return steadyNowNs() >= nextOpenNs_ && open();
}

int32_t WgcSource::grab(const std::function<bool(const Grab &)> &onGrab)
{
    // A reopened capture brings a new device, which the plugin takes up only when this call returns;
    // its first frame (the whole picture, with whatever changed while it was closed) waits in the pool
    // for the next call instead of reaching a plugin still without a device to copy it with.
    if (!state_->opened) {
        reopen();
        return NothingNew;
    }
    ComOwner<IDirect3D11CaptureFrame> frame;
    if (FAILED(state_->framePool->TryGetNextFrame(frame.out())) || !frame)
        return NothingNew;
    HeldFrame held{std::move(frame)};
    SizeInt32 content{0, 0};
    if (FAILED(held.frame->get_ContentSize(&content)) || content.Width <= 0 || content.Height <= 0)
        return NothingNew;
    // The pool's buffers keep their size; a frame of another size only says that the display changed.
    // It may be the last frame a still screen brings, and the display check may never see the change
    // (the monitor came back to the rectangle it last saw): a new session on the new size starts with
    // the whole picture, and takes the display's rectangle again.
    if (content.Width != state_->poolWidth || content.Height != state_->poolHeight) {
        closeAndRelease(held.frame);
        RECT rect{0, 0, 0, 0};
        if (findOutputRect(rect, nullptr))
            logDisplayChange(rect);
        startOver();
        return NothingNew;
    }
    return deliver(held.frame.get(), content, onGrab);
}

int32_t WgcSource::deliver(IDirect3D11CaptureFrame *frame, SizeInt32 content,
                           const std::function<bool(const Grab &)> &onGrab)
{
    State &s = *state_;
    s.frameWidth = content.Width;
    s.frameHeight = content.Height;
    ComOwner<IDirect3DSurface> surface;
    if (FAILED(frame->get_Surface(surface.out())) || !surface)
        return NothingNew;
    const auto access = queried<IDirect3DDxgiInterfaceAccess>(surface.get(), IID_IDirect3DDxgiInterfaceAccess);
    ComOwner<ID3D11Texture2D> texture;
    if (!access || FAILED(access->GetInterface(IID_ID3D11Texture2D, reinterpret_cast<void **>(texture.out())))
        || !texture)
        return NothingNew;
    Grab g;
    g.texture = texture.get();
    g.width = s.frameWidth;
    g.height = s.frameHeight;
    g.format = DXGI_FORMAT_B8G8R8A8_UNORM;
    g.rotation = DXGI_MODE_ROTATION_IDENTITY;
    g.fresh = true;
    collectRects(frame, g.rectsValid, g.fullFrame);
    g.rects = s.rects.empty() ? nullptr : s.rects.data();
    g.count = s.rects.size();
    return onGrab(g) ? Delivered : NothingNew;
}

// An empty list of regions means the whole frame changed. A list that cannot be read in full says
// nothing, and the plugin compares pictures instead.
void WgcSource::collectRects(IDirect3D11CaptureFrame *frame, bool &rectsValid, bool &fullFrame)
{
    State &s = *state_;
    s.rects.clear();
    rectsValid = false;
    fullFrame = false;
    if (!s.dirtyRegions)
        return;
    const auto withRegions = queried<IDirect3D11CaptureFrame2>(frame, IID_IDirect3D11CaptureFrame2);
    ComOwner<IVectorView<RectInt32>> list;
    UINT32 count = 0;
    if (!withRegions || FAILED(withRegions->get_DirtyRegions(list.out())) || !list || FAILED(list->get_Size(&count)))
        return;
    for (UINT32 i = 0; i < count; ++i) {
        RectInt32 region{0, 0, 0, 0};
        if (FAILED(list->GetAt(i, &region))) {
            s.rects.clear();
            return;
        }
        if (region.Width <= 0 || region.Height <= 0)
            continue;
        const Rect r = clippedRegion(region, s.frameWidth, s.frameHeight);
        if (!r.isEmpty())
            s.rects.push_back(r);
    }
    rectsValid = true;
    fullFrame = s.rects.empty();
}

bool WgcSource::pollDisplayChange()
{
    State &s = *state_;
    RECT rect{0, 0, 0, 0};
    HMONITOR monitor = nullptr;
    if (!findOutputRect(rect, &monitor) || (monitor == s.monitor && sameRect(rect, s.outputRect)))
        return false;
    logDisplayChange(rect);
    startOver();
    return true;
}

// A new session's first frame is the whole picture.
void WgcSource::startOver()
{
    close();
    open();
}

bool wgcAvailable()
{
    static const bool available = wgcSupported();
    return available;
}

bool wgcSupported()
{
    return wgcSupportedAt(windowsBuildNumber());
}

bool wgcSupportedAt(uint32_t windowsBuild)
{
    if (windowsBuild <= LastBuildWithoutCapture || !runtimeActivationPresent())
        return false;
    RuntimeApartment apartment;
    if (!apartment.usable())
        return false;
    const auto statics =
        runtimeFactory<IGraphicsCaptureSessionStatics>(SessionClass, IID_IGraphicsCaptureSessionStatics);
    boolean supported = 0;
    return statics && SUCCEEDED(statics->IsSupported(&supported)) && supported;
}

} // namespace Vymora
