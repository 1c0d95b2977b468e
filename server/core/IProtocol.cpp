#include "server/core/IProtocol.h"

#include "server/core/PooledFrame.h"

#include <cstdio>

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
    std::printf("client disconnected\n");
    std::fflush(stdout);
    emit disconnected();
}

} // namespace Vymora
