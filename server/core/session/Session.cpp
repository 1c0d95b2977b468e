/*
 * Runs one client's conversation on its own thread: a stop raises a flag and wakes the protocol,
 * whose run then returns and is closed on that same thread.
 */
#include "server/core/session/Session.h"

#include "server/core/session/RfbProtocol.h"
#include "server/trace/FlightRecorder.h"

namespace Vymora {

Session::Session(RfbProtocol *protocol, QObject *parent) : QThread(parent), proto(protocol) {}

Session::~Session()
{
    if (isRunning()) {
        requestStop();
        wait();
    }
}

void Session::requestStop()
{
    if (!proto)
        return;
    // Set before the wake, so the woken conversation finds it.
    proto->stopRequested.store(true);
    proto->wake();
}

void Session::run()
{
    if (!proto)
        return;
    FlightRecorder::instance().nameThread("session");
    proto->run();
    proto->close();
}

} // namespace Vymora
