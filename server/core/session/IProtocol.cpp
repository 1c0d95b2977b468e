/*
 * Keeps a session subscribed to its capture, if it has one, from construction to destruction,
 * starting at about 60 frames a second, and emits disconnected at most once however often
 * onDisconnected runs.
 */
#include "server/core/session/IProtocol.h"

#include "server/base/Log.h"

namespace Vymora {

namespace {
constexpr int64_t kStartIntervalUs = 16667;
}

IProtocol::IProtocol(CaptureContext *capture, QObject *parent) : QObject(parent), capture(capture)
{
    subscriber.wake = &sessionWake;
    if (capture)
        capture->subscribe(subscriber, kStartIntervalUs);
}

IProtocol::~IProtocol()
{
    if (capture)
        capture->unsubscribe(subscriber);
}

void IProtocol::onDisconnected()
{
    if (isDisconnected)
        return;
    isDisconnected = true;
    logOut("client disconnected");
    emit disconnected();
}

} // namespace Vymora
