#pragma once
#include "server/platform/windows/ICaptureSource.h"
#include "server/platform/windows/IddFrameChannel.h"
#include "winapi.h"

#include <cstdint>

namespace Vymora {

// Capture from the virtual display driver's own frame ring (--capture idd): each frame comes as the
// slot's texture with the rectangles the driver reports. A lost channel (the driver restarted, or
// answered in a way we cannot read) is closed and opened again by later grabs, at most once a second.
// A driver without frames (its monitor not on the desktop) keeps its channel open, so that its call
// for a new subscription is heard when frames come. Called only by the capture plugin, under its
// source lock.
class IddSource : public ICaptureSource {
public:
    IddSource();
    ~IddSource() override;
    IddSource(const IddSource &) = delete;
    IddSource &operator=(const IddSource &) = delete;

    bool open() override;
    void close() override;
    const char *name() override { return "virtual display driver"; }
    ID3D11Device *device() override { return channel_.d3dDevice(); }
    ID3D11DeviceContext *context() override { return channel_.d3dContext(); }
    RECT desktopRect() override { return desktopRect_; }
    void size(int32_t &width, int32_t &height) override;
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override;
    // A new subscription's first frame is the driver's whole current picture.
    void startOver() override;

    // True while the driver gives frames; grab is for such times only.
    bool hasFrames() const { return channel_.subscribed(); }
    bool channelOpen() const { return channel_.isOpen(); }
    // Looks, without waiting, whether the driver has frames (again) while another source captures;
    // a channel lost meanwhile is opened again at most once a second, one refused is left alone.
    bool framesCame();

private:
    bool waitForFrames();
    void onLost();
    bool reopen();
    void refreshDesktopRect();

    IddFrameChannel channel_;
    RECT desktopRect_{0, 0, 0, 0};
    bool lostReported_ = false;
    bool refused_ = false;
    int64_t nextReopenNs_;
};

} // namespace Vymora
