#include "server/host/ServerForTray.h"

#include "server/core/session/Server.h"

namespace Vymora {

bool ServerForTray::start()
{
    return server_.start();
}

bool ServerForTray::isStarted() const
{
    return server_.isStarted();
}

bool ServerForTray::captureStartFailed() const
{
    return server_.captureStartFailed();
}

int ServerForTray::sessionCount() const
{
    return server_.sessionCount();
}

void ServerForTray::applyDisplayIntent(const DisplayIntent &intent)
{
    server_.applyDisplayIntent(intent);
}

void ServerForTray::refuseDisplayIntent(const DisplayIntent &intent, const QString &reason)
{
    server_.refuseDisplayIntent(intent, reason);
}

DisplayState ServerForTray::displayState() const
{
    return server_.displayState();
}

DisplayIntent ServerForTray::displayIntent() const
{
    return server_.displayIntent();
}

void ServerForTray::sendBacklight(int level)
{
    server_.sendBacklight(uint8_t(level));
}

void ServerForTray::sendWarmth(int level)
{
    server_.sendWarmth(uint8_t(level));
}

void ServerForTray::setCaptureResize(unsigned width, unsigned height)
{
    server_.setCaptureResize(width, height);
}

void ServerForTray::restartCaptureForDisplaySwitch()
{
    server_.restartCaptureForDisplaySwitch();
}

} // namespace Vymora
