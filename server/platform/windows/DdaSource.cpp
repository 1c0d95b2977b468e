#include "server/platform/windows/DdaSource.h"

#include "server/base/CaptureTarget.h"
#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/base/SteadyClock.h"
#include "server/platform/windows/ComHelpers.h"
#include "server/platform/windows/OutputRotation.h"

#include <algorithm>
#include <string>

namespace Vymora {

namespace {

// An unchanged desktop is the ordinary case: the wait stays short so the capture thread keeps its pace.
constexpr UINT AcquireTimeoutMs = 8;
constexpr int64_t RestartSpacingNs = 1000000000;
// Slack added after the duplication asked for more room, so that the next frames rarely ask again.
constexpr UINT MetadataSlack = 4096;
constexpr UINT DeviceNameLength = 32;

std::u16string outputName(const DXGI_OUTPUT_DESC &desc)
{
    UINT length = 0;
    while (length < DeviceNameLength && desc.DeviceName[length])
        ++length;
    return std::u16string(desc.DeviceName, desc.DeviceName + length);
}

// 3 the named output, 2 the one at the desktop origin, 1 any other attached one.
int scoreOutput(const DXGI_OUTPUT_DESC &desc, bool wanted, const std::u16string &name)
{
    if (wanted && outputName(desc) == name)
        return 3;
    if (desc.DesktopCoordinates.left == 0 && desc.DesktopCoordinates.top == 0)
        return 2;
    return 1;
}

// No later output can beat the named one, nor, when none is named, the one at the origin.
bool searchOver(int best, bool wanted)
{
    return best == 3 || (best == 2 && !wanted);
}

// Ends a held frame whatever way the hand-over ends, an escaping exception included, unless it is
// kept for another hand-over (resource then moved on).
struct HeldFrame {
    IDXGIOutputDuplication *duplication;
    ComOwner<IDXGIResource> resource;
    ComOwner<ID3D11Texture2D> texture;
    bool kept = false;

    // The frame's interfaces go back before the frame itself.
    ~HeldFrame()
    {
        texture.reset();
        resource.reset();
        if (!kept)
            duplication->ReleaseFrame();
    }
};

} // namespace

DdaSource::DdaSource() : nextRestartNs_(steadyNowNs()) {}

DdaSource::~DdaSource()
{
    close();
}

void DdaSource::size(int32_t &width, int32_t &height)
{
    width = width_;
    height = height_;
}

bool DdaSource::open()
{
    ComOwner<IDXGIAdapter1> adapter;
    ComOwner<IDXGIOutput> output;
    return findOutput(adapter, output) && duplicate(adapter.get(), output.get());
}

// The best attached output over all adapters, with its adapter.
bool DdaSource::findOutput(ComOwner<IDXGIAdapter1> &adapter, ComOwner<IDXGIOutput> &output)
{
    ComOwner<IDXGIFactory1> factory;
    const HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void **>(factory.out()));
    if (FAILED(hr) || !factory) {
        logErr("CreateDXGIFactory1 failed: 0x%x", hex(hr));
        return false;
    }
    const CaptureTarget target = currentCaptureTarget();
    const bool wanted = !target.primary && !target.deviceName.empty();
    int best = 0;
    // Each call through out() gives the previous candidate back first.
    ComOwner<IDXGIAdapter1> candidate;
    // The lists end with DXGI_ERROR_NOT_FOUND; any other failure ends them too, as nothing follows it.
    for (UINT a = 0; SUCCEEDED(factory->EnumAdapters1(a, candidate.out())) && candidate; ++a) {
        ComOwner<IDXGIOutput> found;
        for (UINT o = 0; SUCCEEDED(candidate->EnumOutputs(o, found.out())) && found; ++o) {
            DXGI_OUTPUT_DESC desc{};
            const int score = SUCCEEDED(found->GetDesc(&desc)) && desc.AttachedToDesktop
                ? scoreOutput(desc, wanted, target.deviceName)
                : 0;
            if (score <= best)
                continue;
            best = score;
            output = std::move(found);
            adapter = candidate;
            if (searchOver(best, wanted))
                break;
        }
        if (searchOver(best, wanted))
            break;
    }
    if (!output) {
        logErr("no attached display output found");
        return false;
    }
    if (wanted && best < 3)
        logErr("requested capture output is gone, falling back to the primary");
    return true;
}

bool DdaSource::duplicate(IDXGIAdapter1 *adapter, IDXGIOutput *output)
{
    HRESULT hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                   device_.out(), nullptr, context_.out());
    if (FAILED(hr)) {
        logErr("D3D11CreateDevice failed: 0x%x", hex(hr));
        close();
        return false;
    }
    ComOwner<IDXGIOutput1> output1;
    if (FAILED(output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void **>(output1.out()))) || !output1) {
        logErr("IDXGIOutput1 unavailable (requires Windows 8+)");
        close();
        return false;
    }
    hr = output1->DuplicateOutput(device_.get(), duplication_.out());
    if (FAILED(hr) || !duplication_) {
        logErr("DuplicateOutput failed: 0x%x", hex(hr));
        close();
        return false;
    }
    DXGI_OUTDUPL_DESC dupDesc{};
    duplication_->GetDesc(&dupDesc);
    DXGI_OUTPUT_DESC outDesc{};
    output->GetDesc(&outDesc);
    rotation_ = uint32_t(dupDesc.Rotation);
    const bool turned = quarterTurned(rotation_);
    width_ = int32_t(turned ? dupDesc.ModeDesc.Height : dupDesc.ModeDesc.Width);
    height_ = int32_t(turned ? dupDesc.ModeDesc.Width : dupDesc.ModeDesc.Height);
    desktopRect_ = outDesc.DesktopCoordinates;
    logOut("capturing %dx%d at %d,%d through Desktop Duplication%s", width_, height_, int(desktopRect_.left),
           int(desktopRect_.top), rotation_ > 1 ? ", rotated" : "");
    return true;
}

void DdaSource::close()
{
    kept_.reset();
    keptUnread_ = false;
    waitFailure_ = S_OK;
    if (duplication_)
        duplication_->ReleaseFrame();
    duplication_.reset();
    context_.reset();
    device_.reset();
    clearFlags();
}

void DdaSource::clearFlags()
{
    rectsValid_ = false;
    fullFrame_ = false;
    noNewPixels_ = false;
    rects_.clear();
}

// A new duplication's first frame is the whole desktop; the next grab opens it without waiting
// out the spacing of restarts after a loss.
void DdaSource::startOver()
{
    close();
    nextRestartNs_ = steadyNowNs();
}

bool DdaSource::restart()
{
    const int64_t now = steadyNowNs();
    if (now < nextRestartNs_)
        return false;
    nextRestartNs_ = now + RestartSpacingNs;
    close();
    if (!open())
        return false;
    logOut("capture restarted: %dx%d", width_, height_);
    return true;
}

int32_t DdaSource::grab(const std::function<bool(const Grab &)> &onGrab)
{
    // A reopened duplication brings a new device, which the plugin takes up only when this call
    // returns; its first frame (the whole desktop, with whatever changed while it was closed) waits
    // for the next call instead of reaching a plugin still without a device to copy it with.
    if (!duplication_) {
        restart();
        rectsValid_ = false;
        return NothingNew;
    }
    if (kept_) {
        const bool again = !keptUnread_;
        keptUnread_ = false;
        return deliver(std::move(kept_), keptInfo_, onGrab, again);
    }
    DXGI_OUTDUPL_FRAME_INFO info{};
    ComOwner<IDXGIResource> resource;
    const HRESULT hr = FAILED(waitFailure_) ? waitFailure_
                                            : duplication_->AcquireNextFrame(AcquireTimeoutMs, &info, resource.out());
    waitFailure_ = S_OK;
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
        rectsValid_ = false;
        return NothingNew;
    }
    if (FAILED(hr) || !resource) {
        logErr("AcquireNextFrame failed: 0x%x", hex(hr));
        rectsValid_ = false;
        close();
        restart();
        return NothingNew;
    }
    return deliver(std::move(resource), info, onGrab, false);
}

bool DdaSource::waitForFrame(uint32_t milliseconds)
{
    if (kept_ || FAILED(waitFailure_) || !duplication_)
        return true;
    DXGI_OUTDUPL_FRAME_INFO info{};
    ComOwner<IDXGIResource> resource;
    const HRESULT hr = duplication_->AcquireNextFrame(milliseconds, &info, resource.out());
    if (hr == DXGI_ERROR_WAIT_TIMEOUT)
        return false;
    // The grab that follows takes a failure as its own: it logs it and reopens the duplication.
    if (FAILED(hr) || !resource) {
        waitFailure_ = FAILED(hr) ? hr : E_POINTER;
        return true;
    }
    kept_ = std::move(resource);
    keptInfo_ = info;
    keptUnread_ = true;
    return true;
}

// again: the frame kept from the previous grab, whose rectangles are still those collected then.
int32_t DdaSource::deliver(ComOwner<IDXGIResource> resource, const DXGI_OUTDUPL_FRAME_INFO &info,
                           const std::function<bool(const Grab &)> &onGrab, bool again)
{
    HeldFrame held{duplication_.get(), std::move(resource), {}};
    if (FAILED(held.resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void **>(held.texture.out())))
        || !held.texture) {
        rectsValid_ = false;
        return NothingNew;
    }
    D3D11_TEXTURE2D_DESC desc{};
    held.texture->GetDesc(&desc);
    if (desc.Width == 0 || desc.Height == 0) {
        rectsValid_ = false;
        return NothingNew;
    }
    const bool turned = quarterTurned(rotation_);
    width_ = int32_t(turned ? desc.Height : desc.Width);
    height_ = int32_t(turned ? desc.Width : desc.Height);
    if (!again && serverConfig().hardwareDirtyRects)
        collectRects(info);
    else if (!again)
        clearFlags();
    const bool pointerOnly = info.LastPresentTime.QuadPart == 0;
    Grab g;
    g.texture = held.texture.get();
    g.width = int32_t(desc.Width);
    g.height = int32_t(desc.Height);
    g.format = uint32_t(desc.Format);
    g.rotation = rotation_;
    g.fresh = !pointerOnly;
    g.rectsValid = rectsValid_;
    g.fullFrame = fullFrame_;
    g.noNewPixels = noNewPixels_;
    g.rects = rects_.empty() ? nullptr : rects_.data();
    g.count = rects_.size();
    offerAgain_ = false;
    const bool taken = onGrab(g);
    if (offerAgain_ && !pointerOnly) {
        kept_ = std::move(held.resource);
        keptInfo_ = info;
        held.kept = true;
        return NothingNew;
    }
    if (pointerOnly)
        return NoNewPixels;
    return taken ? Delivered : NothingNew;
}

// A move counts as plain damage where it lands and where it came from: no copy move is reported.
void DdaSource::collectRects(const DXGI_OUTDUPL_FRAME_INFO &info)
{
    clearFlags();
    rectsValid_ = true;
    if (info.LastPresentTime.QuadPart == 0) {
        noNewPixels_ = true;
        return;
    }
    UINT moveBytes = 0;
    UINT dirtyBytes = 0;
    const UINT total = info.TotalMetadataBufferSize;
    if (info.AccumulatedFrames >= 2 || total == 0 || !readMoves(total, moveBytes)
        || !readDirty(total, moveBytes, dirtyBytes)) {
        fullFrame_ = true;
        return;
    }
    if (size_t(moveBytes) + dirtyBytes > metadata_.size()) {
        fullFrame_ = true;
        return;
    }
    const UINT moveCount = moveBytes / UINT(sizeof(DXGI_OUTDUPL_MOVE_RECT));
    const UINT dirtyCount = dirtyBytes / UINT(sizeof(RECT));
    rects_.reserve(dirtyCount + 2 * moveCount);
    const auto *moves = reinterpret_cast<const DXGI_OUTDUPL_MOVE_RECT *>(metadata_.data());
    for (UINT i = 0; i < moveCount; ++i) {
        const RECT &to = moves[i].DestinationRect;
        const POINT from = moves[i].SourcePoint;
        addMapped(to);
        addMapped({from.x, from.y, from.x + (to.right - to.left), from.y + (to.bottom - to.top)});
    }
    const auto *dirty = reinterpret_cast<const RECT *>(metadata_.data() + moveBytes);
    for (UINT i = 0; i < dirtyCount; ++i)
        addMapped(dirty[i]);
}

bool DdaSource::readMoves(UINT total, UINT &moveBytes)
{
    if (metadata_.size() < total)
        metadata_.resize(total);
    auto call = [&] {
        return duplication_->GetFrameMoveRects(
            UINT(metadata_.size()), reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT *>(metadata_.data()), &moveBytes);
    };
    HRESULT hr = call();
    if (hr == DXGI_ERROR_MORE_DATA) {
        metadata_.resize(std::max<size_t>(metadata_.size(), moveBytes) + MetadataSlack);
        hr = call();
    }
    return SUCCEEDED(hr);
}

// The dirty rectangles go after the moves, in the same buffer.
bool DdaSource::readDirty(UINT total, UINT moveBytes, UINT &dirtyBytes)
{
    if (metadata_.size() < size_t(moveBytes) + total)
        metadata_.resize(size_t(moveBytes) + total);
    auto call = [&] {
        return duplication_->GetFrameDirtyRects(UINT(metadata_.size() - moveBytes),
                                                reinterpret_cast<RECT *>(metadata_.data() + moveBytes), &dirtyBytes);
    };
    HRESULT hr = call();
    if (hr == DXGI_ERROR_MORE_DATA) {
        metadata_.resize(size_t(moveBytes) + dirtyBytes + MetadataSlack);
        hr = call();
    }
    return SUCCEEDED(hr);
}

void DdaSource::addMapped(const RECT &in)
{
    const Rect r = mapRect(in, rotation_, width_, height_);
    if (!r.isEmpty())
        rects_.push_back(r);
}

Rect DdaSource::mapRect(const RECT &in, uint32_t rotation, int32_t width, int32_t height)
{
    const int32_t l = in.left, t = in.top, r = in.right, b = in.bottom;
    const int32_t W = width, H = height;
    Rect out;
    switch (rotation) {
    case DXGI_MODE_ROTATION_ROTATE90: out = {H - r, t, H - l, b}; break;
    case DXGI_MODE_ROTATION_ROTATE180: out = {H - b, W - r, H - t, W - l}; break;
    case DXGI_MODE_ROTATION_ROTATE270: out = {l, W - b, r, W - t}; break;
    default: out = {t, l, b, r}; break;
    }
    out.top = std::max(out.top, 0);
    out.left = std::max(out.left, 0);
    out.bottom = std::min(out.bottom, H);
    out.right = std::min(out.right, W);
    return out;
}

} // namespace Vymora
