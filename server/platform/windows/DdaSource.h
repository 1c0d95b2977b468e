#pragma once
#include "common/windows/ComOwner.h"
#include "server/platform/windows/ICaptureSource.h"
#include "winapi.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// Capture through DXGI Desktop Duplication of one output: the one the capture target names, else the
// one at the desktop origin. Frames are handed over as the duplication's own texture, with the changed
// rectangles it reports turned upright. A lost duplication is reopened by later grabs, at most once a
// second. Called only by the capture plugin, under its source lock.
class DdaSource : public ICaptureSource {
public:
    DdaSource();
    ~DdaSource() override;
    DdaSource(const DdaSource &) = delete;
    DdaSource &operator=(const DdaSource &) = delete;

    bool open() override;
    void close() override;
    const char *name() override { return "Desktop Duplication"; }
    ID3D11Device *device() override { return device_.get(); }
    ID3D11DeviceContext *context() override { return context_.get(); }
    RECT desktopRect() override { return desktopRect_; }
    void size(int32_t &width, int32_t &height) override;
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override;
    void offerAgain() override { offerAgain_ = true; }
    void startOver() override;
    // A closed duplication is reopened by grabs alone, so only an open one is waited on.
    bool canWait() override { return bool(duplication_); }
    bool waitForFrame(uint32_t milliseconds) override;

    // A rectangle of the desktop image as the duplication reports it (in the panel's orientation)
    // turned into the upright frame of width x height, clipped to it.
    static Rect mapRect(const RECT &in, uint32_t rotation, int32_t width, int32_t height);

private:
    bool findOutput(ComOwner<IDXGIAdapter1> &adapter, ComOwner<IDXGIOutput> &output);
    bool duplicate(IDXGIAdapter1 *adapter, IDXGIOutput *output);
    bool restart();
    int32_t deliver(ComOwner<IDXGIResource> resource, const DXGI_OUTDUPL_FRAME_INFO &info,
                    const std::function<bool(const Grab &)> &onGrab, bool again);
    void collectRects(const DXGI_OUTDUPL_FRAME_INFO &info);
    bool readMoves(UINT total, UINT &moveBytes);
    bool readDirty(UINT total, UINT moveBytes, UINT &dirtyBytes);
    void addMapped(const RECT &in);
    void clearFlags();

    ComOwner<ID3D11Device> device_;
    ComOwner<ID3D11DeviceContext> context_;
    ComOwner<IDXGIOutputDuplication> duplication_;
    RECT desktopRect_{0, 0, 0, 0};
    uint32_t rotation_ = 1;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t nextRestartNs_;
    std::vector<uint8_t> metadata_;
    std::vector<Rect> rects_;
    bool rectsValid_ = false;
    bool fullFrame_ = false;
    bool noNewPixels_ = false;
    // A frame the plugin could not read stays acquired, with its rectangles, for the next grab.
    bool offerAgain_ = false;
    ComOwner<IDXGIResource> kept_;
    DXGI_OUTDUPL_FRAME_INFO keptInfo_{};
    // The kept frame came from waitForFrame: its rectangles are still to be read.
    bool keptUnread_ = false;
    // What ended waitForFrame without a frame, for the next grab to handle.
    HRESULT waitFailure_ = S_OK;
};

} // namespace Vymora
