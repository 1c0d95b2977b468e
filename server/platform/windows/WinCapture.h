#pragma once
#include "common/windows/ComOwner.h"
#include "server/platform/Grab.h"
#include "server/platform/SysCapture.h"
#include "server/platform/windows/CpuScaler.h"
#include "server/platform/windows/CursorComposer.h"
#include "server/platform/windows/CursorTracker.h"
#include "server/platform/windows/DamageFinder.h"
#include "server/platform/windows/GpuReducer.h"
#include "server/platform/windows/HandOutBuffers.h"
#include "server/platform/windows/ICaptureSource.h"
#include "server/platform/windows/StagingReadBack.h"
#include "winapi.h"

#include <cstdint>
#include <functional>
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
    // The backend's rectangles of g when it vouches for them and the picture held has g's size; else null.
    const std::vector<Rect> *vouchedRects(const Grab &g) const;
    bool gpuTakes(const Grab &g);
    GpuOutcome reduceOnGpu(ID3D11Texture2D *texture);
    bool deliverPendingReduction();
    int32_t readReduction();
    // Runs change, which may give reducedFrame other storage and free the old: a frame that borrows
    // reducedFrame's pixels is lent the new ones, or let go when there are none.
    void changeReduced(const std::function<void()> &change);
    void refreshGeometry();
    void dropWrap();
    void dropFrame();
    void renderFrame(Image &out);
    void resetBuffers();
    void findDamage(bool newFrame, bool synced, DamageRegion &region);
    bool resizeTargetSet() const;
    // True when img has the size clients receive: the resize target's, or any without one.
    bool fitsTarget(const Image &img) const;
    // A new target on a still desktop: the picture is fitted again from the backend's pixels.
    void refit();
    bool cursorInFrame() const;
    // The cursor is drawn into the picture, which is not fitted: the cursor's own damage counts.
    bool identityFrame() const;
    Rect transmittedRect() const;
    const uint8_t *composeCursor();
    void addVirtualCursorDamage(DamageRegion &region);
    // True when it drew into img.
    bool drawVirtualCursor(Image &img);

    std::unique_ptr<ICaptureSource> source;
    // Held while the backend is asked for a frame, by the hub's wait as by a grab.
    std::mutex backendMutex;
    // The source's device, held with a reference of our own; its context is the source's alone.
    ComOwner<ID3D11Device> device;
    ID3D11DeviceContext *context = nullptr;
    // The processor's copy of the picture, read back on device; asks source to offer again a frame it
    // could not read.
    StagingReadBack readBack;
    RECT desktop{0, 0, 0, 0};
    bool rectsValid = false;
    bool fullFrame = false;
    bool noNewPixels = false;
    std::vector<Rect> dirtyRects;
    bool distrustRects = false;
    uint64_t serialAtLastDamage = 0;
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
    Image frame;
    DamageFinder damage;
    bool renderedByDamage = false;
    HandOutBuffers handOuts;
    int64_t grabStartNs = 0;
    int64_t callbackStartNs = 0;
    bool inGrab = false;
    CpuScaler scaler;
    std::unique_ptr<CursorTracker> cursorTracker;
    // The real cursor drawn over the read-back picture (-i), and the crosshair of -c.
    CursorComposer cursor;
    GpuReducer reducer;
};

} // namespace Vymora
