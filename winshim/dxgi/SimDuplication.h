#pragma once
// Desktop Duplication of one monitor. Each present of the machine (framebuffer file plus a "presents"
// entry) becomes a frame whose metadata carries its rectangles; presents since the last acquisition
// accumulate. Image and rectangles come in the panel's own orientation, as Windows hands them over for
// a rotated monitor, and always in 8-bit BGRA, whatever the monitor's format, as DuplicateOutput gives
// it. A resize, a rotation, a new format or an unplug loses the duplication for good.
#include "winshim/display/SimDesktop.h"
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinD3D11.h"
#include "winshim/machine/MachineChangeWait.h"

#include <string>
#include <vector>

namespace winshim {

class SimTexture;

class SimDuplication final : public IDXGIOutputDuplication {
public:
    SimDuplication(const SimMonitor &monitor, IUnknown *device);

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    void GetDesc(DXGI_OUTDUPL_DESC *desc) override;
    HRESULT AcquireNextFrame(UINT timeoutInMilliseconds, DXGI_OUTDUPL_FRAME_INFO *frameInfo,
                             IDXGIResource **desktopResource) override;
    HRESULT GetFrameDirtyRects(UINT dirtyRectsBufferSize, RECT *dirtyRectsBuffer,
                               UINT *dirtyRectsBufferSizeRequired) override;
    HRESULT GetFrameMoveRects(UINT moveRectsBufferSize, DXGI_OUTDUPL_MOVE_RECT *moveRectBuffer,
                              UINT *moveRectsBufferSizeRequired) override;
    HRESULT ReleaseFrame() override;

private:
    ~SimDuplication();

    // The monitor as it is now; false when any monitor of the desktop changed its mode, place or
    // attachment since the duplication began (Windows then loses every duplication), or this one
    // went away.
    bool unchanged(SimMonitor &now) const;
    void takePresents(const SimMonitor &now, const std::vector<Json> &presents, DXGI_OUTDUPL_FRAME_INFO &info);
    void takePointer(const SimMonitor &now, const SimPointer &pointer, DXGI_OUTDUPL_FRAME_INFO &info);
    void refreshImage(const SimMonitor &now, bool whole);
    void refreshChanged(const SimMonitor &now, SimTexture &image);
    HRESULT caughtUp() const;
    SimTexture *imageFor(const D3D11_TEXTURE2D_DESC &desc);
    void fillPointer(const SimPointer &pointer, DXGI_OUTDUPL_FRAME_INFO &info);
    RECT toPanel(LONG left, LONG top, LONG right, LONG bottom) const;
    UINT panelWidth() const;
    UINT panelHeight() const;

    RefCount refs_;
    IUnknown *device_;
    SimMonitor monitor_;
    std::string desktop_;
    int64_t lastSequence_ = 0;
    bool handOver_;
    SimPointer pointer_;
    bool lost_ = false;
    bool held_ = false;
    // The machine generation last looked at. Whatever a look reads is of that generation or a later
    // one, so a change it did not take comes with a generation of its own.
    uint64_t lookedGeneration_ = ~uint64_t(0);
    // The machine's stamp as that look began.
    int64_t lookedStamp_ = 0;
    SimTexture *image_ = nullptr;
    // The image holds the picture of the last frame handed out (it was read whole once and kept since).
    bool imageCurrent_ = false;
    std::string imageFramebuffer_; // the framebuffer file it was read from
    std::vector<uint8_t> native_;  // the monitor's picture in its own format, when that is not BGRA
    std::vector<uint8_t> upright_; // a rotated monitor's upright BGRA picture, kept between frames
    std::vector<RECT> dirty_;
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves_;
    // Watching from the start, so that a present made between two looks at the machine ends the wait
    // for it; a write noticed that was already seen costs one more look. A present is written under
    // the machine's lock, framebuffer first: the wait ends as its writer lets go of the file, not at
    // its first write, which would leave the capture queued on the lock for the rest of it.
    MachineChangeWait change_{MachineChangeWait::Wake::FinishedWrite};
};

} // namespace winshim
