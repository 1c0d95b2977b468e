#pragma once
#include "server/host/ITrayServer.h"

namespace Vymora {

class Server;

// The tray's commands applied to the real Server.
class ServerForTray : public ITrayServer {
public:
    explicit ServerForTray(Server &server) : server_(server) {}

    bool start() override;
    bool isStarted() const override;
    bool captureStartFailed() const override;
    int sessionCount() const override;
    void applyDisplayIntent(const DisplayIntent &intent) override;
    void refuseDisplayIntent(const DisplayIntent &intent, const QString &reason) override;
    DisplayState displayState() const override;
    DisplayIntent displayIntent() const override;
    void sendBacklight(int level) override;
    void sendWarmth(int level) override;
    void setCaptureResize(unsigned width, unsigned height) override;
    void restartCaptureForDisplaySwitch() override;

private:
    Server &server_;
};

} // namespace Vymora
