#include "server/core/IProtocol.h"

#include "server/core/Log.h"
#include "server/core/PooledFrame.h"

namespace Vymora {

namespace {
constexpr int64_t kStartIntervalUs = 16667;
}

IProtocol::IProtocol(CaptureContext *capture, QObject *parent) : QObject(parent), capture(capture)
{
    if (capture)
        capture->subscribe(subscriber, kStartIntervalUs);
}

IProtocol::~IProtocol()
{
    if (capture)
        capture->unsubscribe(subscriber);
    if (frame)
        releaseFrame(frame);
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
