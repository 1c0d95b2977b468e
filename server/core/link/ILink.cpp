/*
 * Supplies default waits for links without their own, built on short polls.
 */
#include "server/core/link/ILink.h"

#include <QElapsedTimer>

#include <algorithm>

namespace Vymora {

bool ILink::waitUntilQueuedBelow(int64_t bytes, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The queue is checked before the clock, so even ms 0 gets one look.
    while (stats().queued >= bytes) {
        if (timer.elapsed() >= ms)
            return false;
        waitForBytesWritten(1);
    }
    return true;
}

ILink::Woken ILink::waitForInputOrWake(WakeEvent &wake, int ms)
{
    // Input is never reported here, so a 50 ms wait may end as Timeout after 4.
    constexpr int lookAgainMs = 4;
    return wake.wait(std::min(ms, lookAgainMs)) ? Woken::Wake : Woken::Timeout;
}

void ILink::clearCallbacks()
{
    setReadyReadCallback({});
    setDisconnectedCallback({});
    setErrorCallback({});
}

} // namespace Vymora
