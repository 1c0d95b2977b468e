#pragma once
#include "server/core/DiffScratch.h"
#include "server/platform/Grab.h"
#include "server/platform/ICaptureSource.h"
#include "server/platform/SysCapture.h"
#include "server/platform/windows/CpuScaler.h"
#include "server/platform/windows/GpuReducer.h"
#include "winapi.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vymora {

// The Windows desktop capture: one backend's frames turned upright, into the native layout and to the
// resize target, with the damage of every cycle. Runs only on the threads that call it, one at a time.
class WinCapture : public SysCapture {
public:
    WinCapture();
    ~WinCapture() override;
    WinCapture(const WinCapture &) = delete;
    WinCapture &operator=(const WinCapture &) = delete;

    bool start() override;
    void stop() override;
    void frameSize(int32_t &width, int32_t &height) override;
    bool grabRegion(const Rect &rect, Image &out) override;
    bool grabFrame(Image &img) override;
    void screenRect(int32_t &left, int32_t &top, int32_t &right, int32_t &bottom) override;
    void takeDamage(DamageRegion &out) override;
    bool pointerPos(int32_t &x, int32_t &y) override;
    void sourceSize(int32_t &width, int32_t &height) override;
    bool setResize(int32_t width, int32_t height) override;
    bool checkDisplayChange() override;

    // Scales tightly packed captured pixels into out, which has the resize target's size already.
    bool scaleOnCpu(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, Image &out);

private:
    enum class GpuOutcome { Delivered, Pending, Refused };

    int32_t poll();
    bool onGrab(const Grab &g);
    bool takeTexture(const Grab &g, int32_t uprightWidth, int32_t uprightHeight);
    bool takeConverted(const Grab &g, int32_t uprightWidth, int32_t uprightHeight);
    bool usesRects(const Grab &g) const;
    bool ensureStaging(ID3D11Texture2D *&texture, UINT &width, UINT &height, DXGI_FORMAT &format, UINT wantWidth,
                       UINT wantHeight, DXGI_FORMAT wantFormat, const char *label);
    bool copyConverted(int32_t width, int32_t height, int mode);
    bool gpuTakes(const Grab &g);
    GpuOutcome reduceOnGpu(ID3D11Texture2D *texture);
    bool deliverPendingReduction();
    void refreshGeometry();
    void releaseStaging();
    void renderFrame(Image &out);
    void resetBuffers();
    void syncPrevious(Image &prev, const Image &current, const DamageRegion &damage, bool whole);
    bool findDamage(bool newFrame, bool synced, DamageRegion &region);
    bool resizeTargetSet() const;
    bool cursorInFrame() const;
    void addCompacted(DamageRegion &region, const Rect &rect) const;
    Rect transmittedRect() const;

    std::unique_ptr<ICaptureSource> source;
    ID3D11Device *device = nullptr;
    ID3D11DeviceContext *context = nullptr;
    ID3D11Texture2D *staging = nullptr;
    UINT stagingWidth = 0;
    UINT stagingHeight = 0;
    DXGI_FORMAT stagingFormat = DXGI_FORMAT(0);
    ID3D11Texture2D *sourceStaging = nullptr;
    UINT sourceStagingWidth = 0;
    UINT sourceStagingHeight = 0;
    DXGI_FORMAT sourceStagingFormat = DXGI_FORMAT(0);
    RECT desktop{0, 0, 0, 0};
    uint32_t rotation = 1;
    bool rectsValid = false;
    bool fullFrame = false;
    bool noNewPixels = false;
    std::vector<Rect> dirtyRects;
    bool distrustRects = false;
    uint64_t serialAtLastDamage = 0;
    bool cpuFrameValid = false;
    int32_t partialCopiesLeft = 0;
    int32_t transmittedWidth = 0;
    int32_t transmittedHeight = 0;
    int32_t capturedWidth = 0;
    int32_t capturedHeight = 0;
    uint64_t frameSerial = 0;
    Image reducedFrame;
    bool reducedValid = false;
    std::vector<uint8_t> frameBytes;
    std::vector<uint8_t> rotateScratch;
    Image frame;
    DiffScratch differ;
    std::unique_ptr<Image> previous;
    bool renderedByDamage = false;
    bool handedOut = false;
    DamageRegion pending;
    bool fullSync = true;
    int64_t grabStartNs = 0;
    int64_t callbackStartNs = 0;
    bool inGrab = false;
    CpuScaler scaler;
    GpuReducer reducer;
};

} // namespace Vymora
