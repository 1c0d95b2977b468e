#include "server/core/link/ILink.h"

#include <QElapsedTimer>

namespace Vymora {

bool ILink::waitUntilQueuedBelow(int64_t bytes, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (stats().queued >= bytes) {
        if (timer.elapsed() >= ms)
            return false;
        waitForBytesWritten(1);
    }
    return true;
}

bool ILink::armReadWake(const Callback &)
{
    return false;
}

void ILink::clearCallbacks()
{
    setReadyReadCallback({});
    setDisconnectedCallback({});
    setErrorCallback({});
}

} // namespace Vymora
