#pragma once
#include "server/platform/windows/ICaptureSource.h"
#include "winapi.h"

#include <cstdint>
#include <memory>

namespace Vymora {

// Capture of one display through Windows.Graphics.Capture, over the runtime's raw interfaces found at
// run time: a free-threaded frame pool polled for frames, handed over as textures, with the
// compositor's dirty regions as their damage where the system reports them. A backend that will not
// open is opened again by a later grab, at most once a second, and hands its first frame to the grab
// after that one, when the plugin holds its new device. Called only by the capture plugin, under its
// source lock; each open joins the calling thread to the multithreaded apartment and each close
// leaves it.
class WgcSource : public ICaptureSource {
public:
    WgcSource();
    ~WgcSource() override;
    WgcSource(const WgcSource &) = delete;
    WgcSource &operator=(const WgcSource &) = delete;

    bool open() override;
    void close() override;
    const char *name() override { return "Windows.Graphics.Capture"; }
    ID3D11Device *device() override;
    ID3D11DeviceContext *context() override;
    RECT desktopRect() override;
    void size(int32_t &width, int32_t &height) override;
    bool pollDisplayChange() override;
    void startOver() override;
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override;

private:
    struct State;

    bool openSteps();
    bool makeDevice();
    bool makeItem();
    bool makePool();
    void configureSession();
    bool reopen();
    int32_t deliver(IDirect3D11CaptureFrame *frame, SizeInt32 content, const std::function<bool(const Grab &)> &onGrab);
    void collectRects(IDirect3D11CaptureFrame *frame, bool &rectsValid, bool &fullFrame);

    std::unique_ptr<State> state_;
    int64_t nextOpenNs_ = 0;
};

// Whether Windows.Graphics.Capture can run here: computed once per process.
bool wgcAvailable();
// The same, computed afresh: a build above 18361, combase's activation entry points, and the session
// class reporting support from within the apartment.
bool wgcSupported();
// The same check for a given Windows build.
bool wgcSupportedAt(uint32_t windowsBuild);

} // namespace Vymora
