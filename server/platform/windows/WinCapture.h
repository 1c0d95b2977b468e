#pragma once
#include "common/windows/ComOwner.h"
#include "server/core/Crosshair.h"
#include "server/core/DiffScratch.h"
#include "server/platform/Grab.h"
#include "server/platform/SysCapture.h"
#include "server/platform/windows/CpuScaler.h"
#include "server/platform/windows/CursorTracker.h"
#include "server/platform/windows/GpuReducer.h"
#include "server/platform/windows/HandOutBuffers.h"
#include "server/platform/windows/ICaptureSource.h"
#include "winapi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    // Copies only what changed since the hand-out img holds, when it holds one (HandOutBuffers).
    bool grabFrame(Image &img) override;
    void screenRect(int32_t &left, int32_t &top, int32_t &right, int32_t &bottom) override;
    void takeDamage(DamageRegion &out) override;
    bool canWait() override;
    // Runs without the hub's source lock: the backend is shared with poll through backendMutex.
    bool waitForChange(uint32_t milliseconds) override;
    bool pointerPos(int32_t &x, int32_t &y) override;
    void sourceSize(int32_t &width, int32_t &height) override;
    bool setResize(int32_t width, int32_t height) override;
    bool checkDisplayChange() override;
    bool cursorShape(Image &shape, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY) override;
    bool cursorChanged() override;
    uint64_t cursorSerial() override;

    // Scales tightly packed captured pixels into out, which has the resize target's size already.
    bool scaleOnCpu(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, Image &out);

private:
    enum class GpuOutcome { Delivered, Pending, Refused };

    // One grab from the backend; answers its GrabResult.
    int32_t poll();
    bool onGrab(const Grab &g);
    // False, with a line once per size, for a desktop larger than a frame may be.
    bool sizeServed(int32_t width, int32_t height);
    // True, with a restart asked for, when the desktop just found is larger than a frame may be.
    bool desktopOutgrown();
    bool takeTexture(const Grab &g, int32_t uprightWidth, int32_t uprightHeight);
    bool takeConverted(const Grab &g, int32_t uprightWidth, int32_t uprightHeight);
    // frameBytes now holds a whole picture of the captured size.
    void noteBytesSize();
    bool usesRects(const Grab &g) const;
    bool ensureStaging(ComOwner<ID3D11Texture2D> &texture, UINT &width, UINT &height, DXGI_FORMAT &format,
                       UINT wantWidth, UINT wantHeight, DXGI_FORMAT wantFormat, const char *label);
    bool copyConverted(int32_t width, int32_t height, int mode);
    bool mapStaging(ID3D11Texture2D *texture, D3D11_MAPPED_SUBRESOURCE &mapped, const char *label);
    void readBackFailed();
    bool gpuTakes(const Grab &g);
    GpuOutcome reduceOnGpu(ID3D11Texture2D *texture);
    bool deliverPendingReduction();
    void refreshGeometry();
    void releaseStaging();
    void dropWrap();
    void renderFrame(Image &out);
    void resetBuffers();
    void syncPrevious(Image &prev, const Image &current, const DamageRegion &damage, bool whole);
    void findDamage(bool newFrame, bool synced, DamageRegion &region);
    bool resizeTargetSet() const;
    // True when img has the size clients receive: the resize target's, or any without one.
    bool fitsTarget(const Image &img) const;
    // A new target on a still desktop: the picture is fitted again from the backend's pixels.
    void refit();
    bool cursorInFrame() const;
    void addCompacted(DamageRegion &region, const Rect &rect) const;
    Rect transmittedRect() const;
    const uint8_t *composeCursor();
    Rect drawCursorShape(const CURSORINFO &info, bool visible, uint8_t *pixels, int32_t width, int32_t height);
    void addCursorDamage(bool identity, DamageRegion &region) const;
    void addVirtualCursorDamage(DamageRegion &region);
    void ensureCrosshair();
    Rect crosshairBox(int32_t x, int32_t y) const;
    // True when it drew into img.
    bool drawVirtualCursor(Image &img);

    std::unique_ptr<ICaptureSource> source;
    // Held while the backend is asked for a frame, by the hub's wait as by a grab.
    std::mutex backendMutex;
    // The source's device, held with a reference of our own; its context is the source's alone.
    ComOwner<ID3D11Device> device;
    ID3D11DeviceContext *context = nullptr;
    ComOwner<ID3D11Texture2D> staging;
    UINT stagingWidth = 0;
    UINT stagingHeight = 0;
    DXGI_FORMAT stagingFormat = DXGI_FORMAT(0);
    ComOwner<ID3D11Texture2D> sourceStaging;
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
    // The desktop size last refused as too large; 0 while none is.
    int32_t refusedWidth = 0;
    int32_t refusedHeight = 0;
    Image reducedFrame;
    bool reducedValid = false;
    // reducedFrame wraps the backend's own pixels, lent as of this generation of its buffer.
    bool wrapsSource = false;
    uint64_t wrapGeneration = 0;
    std::vector<uint8_t> frameBytes;
    // The size of the picture frameBytes holds: a turn keeps the byte count, so the count cannot tell.
    int32_t bytesWidth = 0;
    int32_t bytesHeight = 0;
    std::vector<uint8_t> rotateScratch;
    Image frame;
    DiffScratch differ;
    std::unique_ptr<Image> previous;
    bool renderedByDamage = false;
    bool handedOut = false;
    DamageRegion pending;
    bool fullSync = true;
    // The last takeDamage found nothing, so previous holds its picture although nothing was handed out.
    bool quietBefore = false;
    HandOutBuffers handOuts;
    int64_t grabStartNs = 0;
    int64_t callbackStartNs = 0;
    bool inGrab = false;
    // Frames in a row that could not be read back (staging texture or Map); 0 after a good one.
    int32_t readBackFailures = 0;
    // Past the quick retries: the steady time before which the frame is not asked for again; 0 while
    // none waits. Read by the hub's wait too, which runs beside polls of other threads.
    std::atomic<int64_t> readBackDueNs{0};
    CpuScaler scaler;
    // The real cursor drawn over frameBytes (-i): only its rectangle is restored and redrawn while
    // the picture underneath stays the same.
    std::vector<uint8_t> composedBytes;
    bool composedStale = true;
    Rect cursorRect;
    Rect oldCursorDamage;
    Rect newCursorDamage;
    HCURSOR lastCursorHandle = nullptr;
    POINT lastCursorPos{0, 0};
    bool lastCursorValid = false;
    Image cursorImage;
    std::vector<uint8_t> cursorMask;
    int32_t cursorHotX = 0;
    int32_t cursorHotY = 0;
    HCURSOR cachedCursorHandle = nullptr;
    bool cachedCursorValid = false;
    std::unique_ptr<CursorTracker> cursorTracker;
    // The crosshair of -c, drawn into each frame handed out.
    POINT lastVirtualPointer{-1, -1};
    std::vector<uint32_t> crosshairPixels;
    CrosshairGeometry crosshairParams;
    double crosshairBuiltScale = 0.0;
    GpuReducer reducer;
};

} // namespace Vymora
