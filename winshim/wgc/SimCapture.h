#pragma once
// The stand-in's capture objects: the runtime's device and surface wrappers, a capture item for one
// monitor, its frame pool and session, the frames with their dirty regions, and the three activation
// factories. A pool started by its session hands out a frame for each run of the monitor's presents
// (the whole monitor first, unless it is idle): a texture of the pool's size holding the monitor's
// upright picture, its content size the monitor's size now, and its dirty regions the presents'
// rectangles, moves counted at both ends. A pool of n buffers hands out nothing while n of its frames
// are still open.
#include "winshim/dxgi/SimTexture.h"
#include "winshim/wgc/RuntimeObject.h"

#include <string>
#include <vector>

namespace winshim {

class SimRuntimeDevice final : public RuntimeObject<IDirect3DDevice, IDirect3DDxgiInterfaceAccess, IClosable> {
public:
    explicit SimRuntimeDevice(ID3D11Device *device);
    HRESULT GetInterface(REFIID iid, void **object) override;
    HRESULT Close() override { return S_OK; }

private:
    ~SimRuntimeDevice() override;
    ID3D11Device *device_;
};

class SimSurface final : public RuntimeObject<IDirect3DSurface, IDirect3DDxgiInterfaceAccess, IClosable> {
public:
    explicit SimSurface(SimTexture *texture);
    HRESULT GetInterface(REFIID iid, void **object) override;
    HRESULT Close() override { return S_OK; }

private:
    ~SimSurface() override;
    SimTexture *texture_;
};

class SimRegionList final : public RuntimeObject<IVectorView<RectInt32>> {
public:
    explicit SimRegionList(std::vector<RectInt32> regions) : regions_(std::move(regions)) {}
    HRESULT GetAt(UINT32 index, RectInt32 *item) override;
    HRESULT get_Size(UINT32 *size) override;

private:
    std::vector<RectInt32> regions_;
};

class SimCaptureItem final : public RuntimeObject<IGraphicsCaptureItem, IClosable> {
public:
    SimCaptureItem(std::string monitor, SizeInt32 size) : monitor_(std::move(monitor)), size_(size) {}
    HRESULT get_Size(SizeInt32 *size) override;
    HRESULT Close() override { return S_OK; }
    const std::string &monitor() const { return monitor_; }

private:
    std::string monitor_;
    SizeInt32 size_;
};

class SimFramePool final : public RuntimeObject<IDirect3D11CaptureFramePool, IClosable> {
public:
    SimFramePool(INT32 buffers, SizeInt32 size) : buffers_(buffers), size_(size) {}
    HRESULT Recreate(IDirect3DDevice *device, DirectXPixelFormat format, INT32 numberOfBuffers,
                     SizeInt32 size) override;
    HRESULT TryGetNextFrame(IDirect3D11CaptureFrame **frame) override;
    HRESULT CreateCaptureSession(IGraphicsCaptureItem *item, IGraphicsCaptureSession **session) override;
    HRESULT Close() override;

    // The session started (or stopped) capturing its item's monitor.
    void start(const std::string &monitor, bool reportRegions);
    void stop() { started_ = false; }
    // One of this pool's frames was handed out, or closed or let go.
    void frameOpened() { ++open_; }
    void frameDone() { --open_; }

private:
    bool nextPresents(std::vector<RectInt32> &regions, SizeInt32 &content);

    INT32 buffers_;
    SizeInt32 size_;
    std::atomic<int> open_{0};
    bool closed_ = false;
    bool started_ = false;
    bool sessionMade_ = false;
    bool handOver_ = false;
    bool reportRegions_ = false;
    std::string monitor_;
    int64_t lastSequence_ = 0;
    SizeInt32 lastContent_{0, 0};
    int lastRotation_ = 1;
};

class SimCaptureFrame final : public RuntimeObject<IDirect3D11CaptureFrame, IDirect3D11CaptureFrame2, IClosable> {
public:
    SimCaptureFrame(SimFramePool *pool, SimTexture *texture, SizeInt32 content, std::vector<RectInt32> regions);
    HRESULT get_Surface(IDirect3DSurface **surface) override;
    HRESULT get_ContentSize(SizeInt32 *size) override;
    HRESULT get_DirtyRegions(IVectorView<RectInt32> **regions) override;
    HRESULT Close() override;

protected:
    bool offers(REFIID riid) const override;

private:
    ~SimCaptureFrame() override;

    SimFramePool *pool_;
    SimTexture *texture_;
    SizeInt32 content_;
    std::vector<RectInt32> regions_;
    bool closed_ = false;
};

class SimCaptureSession final
    : public RuntimeObject<IGraphicsCaptureSession, IGraphicsCaptureSession2, IGraphicsCaptureSession3,
                           IGraphicsCaptureSession6, IClosable> {
public:
    SimCaptureSession(SimFramePool *pool, SimCaptureItem *item);
    HRESULT StartCapture() override;
    HRESULT put_IsCursorCaptureEnabled(boolean value) override;
    HRESULT put_IsBorderRequired(boolean value) override;
    HRESULT put_DirtyRegionMode(GraphicsCaptureDirtyRegionMode mode) override;
    HRESULT Close() override;

protected:
    bool offers(REFIID riid) const override;

private:
    ~SimCaptureSession() override;

    SimFramePool *pool_;
    SimCaptureItem *item_;
    bool started_ = false;
    bool closed_ = false;
    bool cursor_ = true;
    bool border_ = true;
    int regionMode_ = -1;
};

class SimSessionStatics final : public RuntimeObject<IGraphicsCaptureSessionStatics> {
public:
    HRESULT IsSupported(boolean *result) override;
};

class SimItemInterop final : public RuntimeObject<IGraphicsCaptureItemInterop> {
public:
    HRESULT CreateForMonitor(HMONITOR monitor, REFIID iid, void **item) override;
};

class SimPoolStatics final : public RuntimeObject<IDirect3D11CaptureFramePoolStatics2> {
public:
    HRESULT CreateFreeThreaded(IDirect3DDevice *device, DirectXPixelFormat format, INT32 numberOfBuffers,
                               SizeInt32 size, IDirect3D11CaptureFramePool **pool) override;
};

// Whether the machine's sessions offer the dirty-region mode (and its frames their regions).
bool dirtyRegionsOffered();

} // namespace winshim
