#pragma once
#include "server/base/CaptureTarget.h"
#include "server/base/DisplayIntent.h"
#include "server/base/DisplayState.h"

namespace Vymora {

// The platform's display manager, owned by the Server. Every call comes from the main thread.
class SysDisplay {
public:
    virtual ~SysDisplay() = default;
    // Starts the manager's own thread and waits until it is ready or has failed.
    virtual bool start() = 0;
    // Tears the virtual display down, ends the thread and resets the state to its defaults.
    virtual void stop() = 0;
    // Hands the intent to the manager's thread and waits for the result (at most 15 s).
    virtual bool apply(const DisplayIntent &intent) = 0;
    virtual DisplayIntent intent() const = 0;
    virtual DisplayState state() const = 0;
    virtual bool isStarted() const = 0;
    // True once for each change of the state since the last call.
    virtual bool takeStateChange() = 0;
    // The virtual display while it is a separate display, else the primary one.
    virtual CaptureTarget captureTarget() const = 0;
};

} // namespace Vymora
