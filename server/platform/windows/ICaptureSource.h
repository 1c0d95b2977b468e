#pragma once
#include "server/platform/Grab.h"
#include "winapi.h"

#include <functional>

struct ID3D11Device;
struct ID3D11DeviceContext;

namespace Vymora {

// One capture backend of the Windows capture plugin (Desktop Duplication, GDI, the virtual display's
// frame channel, Windows.Graphics.Capture). The plugin owns it and calls it under its source lock.
class ICaptureSource {
public:
    virtual ~ICaptureSource() = default;
    // Acquires the backend's resources for the current capture target.
    virtual bool open() = 0;
    // Releases everything; may be called repeatedly.
    virtual void close() = 0;
    virtual const char *name() = 0;
    // Borrowed; null for backends without Direct3D.
    virtual ID3D11Device *device() = 0;
    virtual ID3D11DeviceContext *context() = 0;
    virtual RECT desktopRect() = 0;
    // The size of the frames delivered, after rotation where the backend rotates.
    virtual void size(int32_t &width, int32_t &height) = 0;
    // True when the output's geometry changed and the backend has adapted itself.
    virtual bool pollDisplayChange() = 0;
    // Waits briefly for a frame and hands it to onGrab: 0 nothing new (or refused), 1 delivered,
    // 2 an update without new pixels.
    virtual int32_t grab(const std::function<bool(const Grab &)> &onGrab) = 0;
    // The size clients receive; values below 1 mean none.
    virtual void setScaleTarget(int32_t width, int32_t height) = 0;
    // Whether the plugin's last takeDamage found a change.
    virtual void noteDamage(bool changed) = 0;
    // Pixels handed over in memory stay readable after the hand-over only until this number changes:
    // it steps whenever the backend frees or replaces the buffer they lie in. A plugin that keeps them
    // wrapped must let them go then.
    virtual uint64_t pixelsGeneration() { return 0; }
    // Said during a hand-over whose frame could not be read: the backend that still can hands the
    // same frame over again at the next grab instead of waiting for the next change.
    virtual void offerAgain() {}
    // True when waitForFrame can block until the backend has something new; false by default.
    virtual bool canWait() { return false; }
    // Blocks up to milliseconds for a frame and keeps it for the next grab; true when that grab has
    // something to look at (a frame, or a failure it handles). The plugin calls it without its source
    // lock, but never beside grab.
    virtual bool waitForFrame(uint32_t) { return false; }
};

} // namespace Vymora
