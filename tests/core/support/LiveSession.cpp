/*
 * Joins a listener, an RfbClient and a server session within one test. The client's connect
 * completes in the listener's backlog, so one thread can connect first and accept afterwards. A
 * start() that fails midway keeps what it has built until stop() or the destructor clears it.
 */
#include "tests/core/support/LiveSession.h"

#include "server/core/link/TcpLink.h"
#include "tests/core/support/LoopbackPair.h"
#include "tests/support/Ceiling.h"

#include <QHostAddress>

namespace Vymora::Test {

LiveSession::~LiveSession()
{
    stop();
}

bool LiveSession::start(CaptureContext *hub, const std::vector<int32_t> &encodings, bool own,
                        const std::vector<uint8_t> &pixelFormat)
{
    ensureCoreApplication();
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return false;
    client = std::make_unique<RfbClient>(listener.serverPort(), own);
    client->pixelFormat = pixelFormat;
    if (!client->ok || !listener.waitForNewConnection(kWaitCeilingMs))
        return false;
    auto *link = new TcpLink(listener.nextPendingConnection());
    protocol = new RfbProtocol(link, nullptr, hub);
    session = std::make_unique<Session>(protocol);
    // Qt lets an object be moved only from the thread it belongs to, so this comes before the
    // session takes over the link.
    link->moveToThread(session.get());
    session->start();
    return client->handshake(encodings);
}

void LiveSession::stop()
{
    client.reset();
    if (session) {
        session->requestStop();
        // The thread must have ended before its Session object and the protocol it works with are
        // destroyed.
        session->wait();
    }
    session.reset();
    delete protocol;
    protocol = nullptr;
}

} // namespace Vymora::Test
