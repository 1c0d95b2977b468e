#pragma once
#include "server/base/DisplayIntent.h"
#include "server/base/DisplayState.h"

#include <QString>

namespace Vymora {

// What the tray's commands reach of the streaming server. The server program hands the command reader
// its Server through this, and the tests a fake.
class ITrayServer {
public:
    virtual ~ITrayServer() = default;

    // Server::start, once; true while the server runs (its listeners listen).
    virtual bool start() = 0;
    virtual bool isStarted() const = 0;
    // True when the last start failed because the screen could not be captured.
    virtual bool captureStartFailed() const { return false; }
    virtual int sessionCount() const = 0;

    virtual void applyDisplayIntent(const DisplayIntent &intent) = 0;
    // Answers a request that cannot be applied as a failed one: the state takes its id and is settled,
    // with a "failed" trace carrying the reason.
    virtual void refuseDisplayIntent(const DisplayIntent &intent, const QString &reason) = 0;
    virtual DisplayState displayState() const = 0;
    virtual DisplayIntent displayIntent() const = 0;

    virtual void sendBacklight(int level) = 0;
    virtual void sendWarmth(int level) = 0;
    virtual void setCaptureResize(unsigned width, unsigned height) = 0;
    virtual void restartCaptureForDisplaySwitch() = 0;
};

} // namespace Vymora
