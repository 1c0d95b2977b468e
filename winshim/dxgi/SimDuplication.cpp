#include "winshim/dxgi/SimDuplication.h"

#include "winshim/dxgi/DesktopBgra.h"
#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimTexture.h"
#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace winshim {

namespace {

using Clock = std::chrono::steady_clock;

int64_t latestSequence(const SimMonitor &m)
{
    return m.presents.empty() ? 0 : intOf(member(m.presents.back(), "sequence"));
}

// A present time in 100 ns units, as the performance counter would give it; never 0.
LONGLONG presentTime()
{
    return Clock::now().time_since_epoch().count() / 100 + 1;
}

LONG coordinate(const Json &rect, size_t i)
{
    return LONG(intOf(rect.is_array() && i < rect.size() ? rect[i] : Json()));
}

// What a desktop mode change alters: each monitor's attachment, place, size, rotation and format.
std::string desktopModes(const std::vector<SimMonitor> &monitors)
{
    std::string modes;
    for (const SimMonitor &m : monitors) {
        for (int value : {int(m.attached), int(m.primary), m.x, m.y, m.width, m.height, m.rotation, m.format})
            modes += std::to_string(value) + ",";
        modes += m.name + ";";
    }
    return modes;
}

} // namespace

SimDuplication::SimDuplication(const SimMonitor &monitor, IUnknown *device)
    : device_(device), monitor_(monitor), desktop_(desktopModes(simMonitors())),
      lastSequence_(latestSequence(monitor)), handOver_(!monitor.idle), pointer_(simPointer())
{
    device_->AddRef();
}

SimDuplication::~SimDuplication()
{
    if (image_)
        image_->Release();
    device_->Release();
}

HRESULT SimDuplication::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(riid == IID_IDXGIOutputDuplication) && !(riid == IID_IDXGIObject) && !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<IDXGIOutputDuplication *>(this);
    AddRef();
    return S_OK;
}

ULONG SimDuplication::Release()
{
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

UINT SimDuplication::panelWidth() const
{
    return UINT(monitor_.rotation == 2 || monitor_.rotation == 4 ? monitor_.height : monitor_.width);
}

UINT SimDuplication::panelHeight() const
{
    return UINT(monitor_.rotation == 2 || monitor_.rotation == 4 ? monitor_.width : monitor_.height);
}

void SimDuplication::GetDesc(DXGI_OUTDUPL_DESC *desc)
{
    if (!desc)
        return;
    std::memset(desc, 0, sizeof *desc);
    desc->ModeDesc.Width = panelWidth();
    desc->ModeDesc.Height = panelHeight();
    desc->ModeDesc.RefreshRate = {UINT(monitor_.refresh), 1};
    desc->ModeDesc.Format = DXGI_FORMAT(monitor_.format); // the display mode's, not the image's
    desc->Rotation = DXGI_MODE_ROTATION(monitor_.rotation);
}

bool SimDuplication::unchanged(SimMonitor &now) const
{
    const std::vector<SimMonitor> monitors = simMonitors();
    if (desktopModes(monitors) != desktop_)
        return false;
    for (const SimMonitor &m : monitors) {
        if (m.name != monitor_.name)
            continue;
        now = m;
        return m.attached && m.x == monitor_.x && m.y == monitor_.y && m.width == monitor_.width
            && m.height == monitor_.height && m.rotation == monitor_.rotation && m.format == monitor_.format;
    }
    return false;
}

HRESULT SimDuplication::AcquireNextFrame(UINT timeoutInMilliseconds, DXGI_OUTDUPL_FRAME_INFO *frameInfo,
                                         IDXGIResource **desktopResource)
{
    if (!frameInfo || !desktopResource)
        return E_INVALIDARG;
    *desktopResource = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("AcquireNextFrame", DXGI_ERROR_ACCESS_LOST, forced)) {
        lost_ = lost_ || forced == DXGI_ERROR_ACCESS_LOST;
        return forced;
    }
    if (lost_)
        return DXGI_ERROR_ACCESS_LOST;
    if (held_)
        return DXGI_ERROR_INVALID_CALL;
    const auto deadline = timeoutInMilliseconds == INFINITE
                              ? Clock::time_point::max()
                              : Clock::now() + std::chrono::milliseconds(timeoutInMilliseconds);
    std::memset(frameInfo, 0, sizeof *frameInfo);
    for (;;) {
        // A machine already looked at needs no second look: what it held was taken then, or it was
        // quiet. An idle desktop is polled many times a second, and each present would otherwise be
        // looked at again by the next call. A virtual monitor due to join writes the machine itself.
        joinDueDriverMonitor();
        int64_t stamp = 0;
        const uint64_t generation = machineGeneration(stamp);
        if (generation != lookedGeneration_) {
            lookedGeneration_ = generation;
            lookedStamp_ = stamp;
            SimMonitor now;
            if (!unchanged(now)) {
                lost_ = true;
                return DXGI_ERROR_ACCESS_LOST;
            }
            std::vector<Json> presents;
            for (const Json &p : now.presents)
                if (intOf(member(p, "sequence")) > lastSequence_)
                    presents.push_back(p);
            const SimPointer pointer = simPointer();
            const bool pointerMoved =
                pointer.x != pointer_.x || pointer.y != pointer_.y || pointer.visible != pointer_.visible;
            if (handOver_ || !presents.empty()) {
                takePresents(now, presents, *frameInfo);
                break;
            }
            if (pointerMoved) {
                takePointer(now, pointer, *frameInfo);
                break;
            }
        }
        if (Clock::now() >= deadline)
            return caughtUp();
        // Nothing written before the deadline: there is nothing new to look at.
        if (!change_.wait(deadline) && Clock::now() >= deadline)
            return caughtUp();
    }
    // No texture could be made for the monitor's image: the output is as good as gone.
    if (!image_) {
        lost_ = true;
        return DXGI_ERROR_ACCESS_LOST;
    }
    held_ = true;
    tallyMonitor(monitor_.name, "acquisitions");
    image_->AddRef();
    *desktopResource = image_;
    return S_OK;
}

// A time-out after a look that found nothing: the capture has had everything up to that look's stamp.
HRESULT SimDuplication::caughtUp() const
{
    noteCaughtUp(monitor_.name, "dda", lookedStamp_, 2);
    return DXGI_ERROR_WAIT_TIMEOUT;
}

// The desktop image is rewritten in place once the capture side has let go of it, as the system's own
// surface is; a new one is made only when it is still held or its shape changed.
SimTexture *SimDuplication::imageFor(const D3D11_TEXTURE2D_DESC &desc)
{
    if (image_ && image_->unshared() && image_->desc().Width == desc.Width && image_->desc().Height == desc.Height
        && image_->desc().Format == desc.Format)
        return image_;
    SimTexture *image = SimTexture::create(desc);
    if (!image)
        return nullptr;
    if (image_)
        image_->Release();
    image_ = image;
    imageCurrent_ = false;
    return image;
}

// The image is always BGRA, as Windows' DuplicateOutput gives it: a monitor in another format is
// converted first, then turned into the panel's orientation. Windows' frame rectangles name every
// change to the desktop, so an image rewritten in place keeps what no present named and reads only
// the named rectangles again; a new image, and a turned one, is read whole.
void SimDuplication::refreshImage(const SimMonitor &now, bool whole)
{
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = panelWidth();
    desc.Height = panelHeight();
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    SimTexture *image = imageFor(desc);
    if (!image)
        return;
    image->origin = now.name;
    const bool upright = now.rotation < 2 || now.rotation > 4;
    // A framebuffer other than the one the image was read from replaces the whole picture.
    const bool kept = std::exchange(imageCurrent_, true) && now.framebuffer == imageFramebuffer_;
    imageFramebuffer_ = now.framebuffer;
    if (upright && kept && !whole && !now.framebuffer.empty()) {
        refreshChanged(now, *image);
        return;
    }
    if (upright && now.format == DXGI_FORMAT_B8G8R8A8_UNORM) {
        monitorPictureRows(now, image->row(0), image->rowPitch());
        return;
    }
    const size_t W = size_t(now.width);
    const size_t H = size_t(now.height);
    const size_t bpp = size_t(now.bytesPerPixel());
    native_.resize(W * H * bpp);
    monitorPictureRows(now, native_.data(), W * bpp);
    if (upright) {
        for (size_t y = 0; y < H; ++y)
            toDesktopBgra(now.format, native_.data() + y * W * bpp, image->row(UINT(y)), W);
        return;
    }
    upright_.resize(W * H * 4);
    toDesktopBgra(now.format, native_.data(), upright_.data(), W * H);
    for (UINT py = 0; py < desc.Height; ++py) {
        uint8_t *out = image->row(py);
        for (UINT px = 0; px < desc.Width; ++px, out += 4) {
            size_t ux = px, uy = py;
            if (now.rotation == 2) {
                ux = py;
                uy = H - 1 - px;
            } else if (now.rotation == 3) {
                ux = W - 1 - px;
                uy = H - 1 - py;
            } else {
                ux = W - 1 - py;
                uy = px;
            }
            std::memcpy(out, upright_.data() + (uy * W + ux) * 4, 4);
        }
    }
}

// Reads the rectangles the taken presents changed (the dirty ones and where moves landed) from the
// upright monitor's framebuffer into the image: straight into its rows when the monitor's format is
// the image's, else into the monitor's own picture kept beside it and converted from there.
void SimDuplication::refreshChanged(const SimMonitor &now, SimTexture &image)
{
    std::vector<RECT> changed = dirty_;
    for (const DXGI_OUTDUPL_MOVE_RECT &m : moves_)
        changed.push_back(m.DestinationRect);
    const bool converted = now.format != DXGI_FORMAT_B8G8R8A8_UNORM;
    const size_t bpp = size_t(now.bytesPerPixel());
    const size_t rowBytes = size_t(now.width) * bpp;
    if (converted)
        native_.resize(rowBytes * size_t(now.height));
    std::vector<BesideSpan> spans;
    for (const RECT &r : changed) {
        const LONG left = std::max<LONG>(r.left, 0), right = std::min<LONG>(r.right, now.width);
        const LONG top = std::max<LONG>(r.top, 0), bottom = std::min<LONG>(r.bottom, now.height);
        for (LONG y = top; y < bottom && left < right; ++y) {
            const size_t offset = size_t(y) * rowBytes + size_t(left) * bpp;
            uint8_t *to = converted ? native_.data() + offset : image.row(UINT(y)) + size_t(left) * 4;
            spans.push_back({offset, size_t(right - left) * bpp, to});
        }
    }
    readBesideMachineSpans(now.framebuffer, spans);
    if (!converted)
        return;
    for (const BesideSpan &span : spans) {
        const size_t y = span.offset / rowBytes, x = span.offset % rowBytes / bpp;
        toDesktopBgra(now.format, span.to, image.row(UINT(y)) + x * 4, span.size / bpp);
    }
}

RECT SimDuplication::toPanel(LONG l, LONG t, LONG r, LONG b) const
{
    const LONG W = monitor_.width;
    const LONG H = monitor_.height;
    switch (monitor_.rotation) {
    case 2:
        return {H - b, l, H - t, r};
    case 3:
        return {W - r, H - b, W - l, H - t};
    case 4:
        return {t, W - r, b, W - l};
    default:
        return {l, t, r, b};
    }
}

void SimDuplication::takePresents(const SimMonitor &now, const std::vector<Json> &presents,
                                  DXGI_OUTDUPL_FRAME_INFO &info)
{
    dirty_.clear();
    moves_.clear();
    const bool merged = presents.size() > 1;
    for (const Json &p : presents) {
        for (const Json &m : elements(member(p, "moves"))) {
            const LONG sx = coordinate(m, 0), sy = coordinate(m, 1);
            const LONG l = coordinate(m, 2), t = coordinate(m, 3), r = coordinate(m, 4), b = coordinate(m, 5);
            const RECT to = toPanel(l, t, r, b);
            const RECT from = toPanel(sx, sy, sx + (r - l), sy + (b - t));
            if (merged) {
                dirty_.push_back(from);
                dirty_.push_back(to);
            } else {
                moves_.push_back({{from.left, from.top}, to});
            }
        }
        for (const Json &d : elements(member(p, "dirty")))
            dirty_.push_back(toPanel(coordinate(d, 0), coordinate(d, 1), coordinate(d, 2), coordinate(d, 3)));
    }
    // The machine keeps only its last few presents: when older ones went before they were taken, what
    // they changed is not known, and the whole picture counts as changed.
    const bool missed = !presents.empty() && intOf(member(presents.front(), "sequence")) > lastSequence_ + 1;
    if (presents.empty() || missed)
        dirty_.push_back({0, 0, LONG(panelWidth()), LONG(panelHeight())});
    refreshImage(now, presents.empty() || missed);
    for (const Json &p : presents)
        lastSequence_ = std::max(lastSequence_, intOf(member(p, "sequence")));
    handOver_ = false;
    if (!presents.empty())
        tallyMonitor(monitor_.name, "presentsTaken", int64_t(presents.size()));
    info.LastPresentTime.QuadPart = presentTime();
    info.AccumulatedFrames = UINT(presents.empty() ? 1 : presents.size());
    info.RectsCoalesced = merged ? TRUE : FALSE;
    info.TotalMetadataBufferSize =
        UINT(dirty_.size() * sizeof(RECT) + moves_.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT));
    fillPointer(simPointer(), info);
}

void SimDuplication::takePointer(const SimMonitor &now, const SimPointer &pointer, DXGI_OUTDUPL_FRAME_INFO &info)
{
    dirty_.clear();
    moves_.clear();
    if (!image_)
        refreshImage(now, true);
    fillPointer(pointer, info);
}

void SimDuplication::fillPointer(const SimPointer &pointer, DXGI_OUTDUPL_FRAME_INFO &info)
{
    if (pointer.x != pointer_.x || pointer.y != pointer_.y || pointer.visible != pointer_.visible)
        info.LastMouseUpdateTime.QuadPart = presentTime();
    pointer_ = pointer;
    info.PointerPosition.Position = {pointer.x - monitor_.x, pointer.y - monitor_.y};
    info.PointerPosition.Visible = pointer.visible && monitor_.contains(pointer.x, pointer.y) ? TRUE : FALSE;
}

HRESULT SimDuplication::GetFrameDirtyRects(UINT dirtyRectsBufferSize, RECT *dirtyRectsBuffer,
                                           UINT *dirtyRectsBufferSizeRequired)
{
    if (!dirtyRectsBufferSizeRequired)
        return E_INVALIDARG;
    HRESULT forced = S_OK;
    if (forcedResult("GetFrameDirtyRects", DXGI_ERROR_ACCESS_LOST, forced))
        return forced;
    if (!held_)
        return DXGI_ERROR_INVALID_CALL;
    const UINT need = UINT(dirty_.size() * sizeof(RECT));
    *dirtyRectsBufferSizeRequired = need;
    if (dirtyRectsBufferSize < need || (need && !dirtyRectsBuffer))
        return DXGI_ERROR_MORE_DATA;
    if (need)
        std::memcpy(dirtyRectsBuffer, dirty_.data(), need);
    return S_OK;
}

HRESULT SimDuplication::GetFrameMoveRects(UINT moveRectsBufferSize, DXGI_OUTDUPL_MOVE_RECT *moveRectBuffer,
                                          UINT *moveRectsBufferSizeRequired)
{
    if (!moveRectsBufferSizeRequired)
        return E_INVALIDARG;
    HRESULT forced = S_OK;
    if (forcedResult("GetFrameMoveRects", DXGI_ERROR_ACCESS_LOST, forced))
        return forced;
    if (!held_)
        return DXGI_ERROR_INVALID_CALL;
    const UINT need = UINT(moves_.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT));
    *moveRectsBufferSizeRequired = need;
    if (moveRectsBufferSize < need || (need && !moveRectBuffer))
        return DXGI_ERROR_MORE_DATA;
    if (need)
        std::memcpy(moveRectBuffer, moves_.data(), need);
    return S_OK;
}

HRESULT SimDuplication::ReleaseFrame()
{
    HRESULT forced = S_OK;
    if (forcedResult("ReleaseFrame", DXGI_ERROR_ACCESS_LOST, forced))
        return forced;
    if (!held_)
        return DXGI_ERROR_INVALID_CALL;
    held_ = false;
    return S_OK;
}

} // namespace winshim
