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
    // What grab answers; the numbers are the interface's own and fixed.
    enum GrabResult : int32_t {
        NothingNew = 0,  // no frame, a failure, or onGrab refused the frame
        Delivered = 1,   // onGrab took a frame
        NoNewPixels = 2, // an update that changed nothing in the picture (the pointer alone)
    };

    virtual ~ICaptureSource() = default;
    // Acquires the backend's resources for the current capture target.
    virtual bool open() = 0;
    // Releases everything; may be called repeatedly.
    virtual void close() = 0;
    virtual const char *name() = 0;
    // Borrowed; null for backends without Direct3D.
    virtual ID3D11Device *device() { return nullptr; }
    virtual ID3D11DeviceContext *context() { return nullptr; }
    virtual RECT desktopRect() = 0;
    // The size of the frames delivered, after rotation where the backend rotates.
    virtual void size(int32_t &width, int32_t &height) = 0;
    // True when the output's geometry changed and the backend has adapted itself; backends that
    // follow no geometry answer false.
    virtual bool pollDisplayChange() { return false; }
    // Waits briefly for a frame and hands it to onGrab; answers a GrabResult.
    virtual int32_t grab(const std::function<bool(const Grab &)> &onGrab) = 0;
    // The size clients receive; values below 1 mean none. Only a backend that can scale while it
    // copies needs it.
    virtual void setScaleTarget(int32_t, int32_t) {}
    // Whether the plugin's last takeDamage found a change; for a backend that paces itself by it.
    virtual void noteDamage(bool) {}
    // Pixels handed over in memory stay readable after the hand-over only until this number changes:
    // it steps whenever the backend frees or replaces the buffer they lie in. A plugin that keeps them
    // wrapped must let them go then.
    virtual uint64_t pixelsGeneration() { return 0; }
    // Said during a hand-over whose frame could not be read: the backend that still can hands the
    // same frame over again at the next grab instead of waiting for the next change.
    virtual void offerAgain() {}
    // Said outside a grab when the plugin no longer holds what it needs of the picture (a new fit,
    // where the graphics card kept only the old fit): the backend that would otherwise wait for the
    // next change hands its whole current picture over soon. The device may change with it.
    virtual void startOver() {}
    // True when waitForFrame can block until the backend has something new; false by default.
    virtual bool canWait() { return false; }
    // Blocks up to milliseconds for a frame and keeps it for the next grab; true when that grab has
    // something to look at (a frame, or a failure it handles). The plugin calls it without its source
    // lock, but never beside grab.
    virtual bool waitForFrame(uint32_t) { return false; }
};

} // namespace Vymora
