#pragma once
// A server session on its own thread over a loopback TCP connection, with a test client on the
// other end.
#include "server/core/capture/CaptureContext.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Session.h"
#include "tests/core/support/RfbClient.h"

#include <QTcpServer>

#include <cstdint>
#include <memory>
#include <vector>

namespace Vymora::Test {

class LiveSession {
public:
    LiveSession() = default;
    ~LiveSession();
    LiveSession(const LiveSession &) = delete;
    LiveSession &operator=(const LiveSession &) = delete;

    // Connects a client (own: speaking our own protocol; pixelFormat: the one it asks for, none when
    // empty) to a new session serving hub, and takes it through the handshake with encodings. False
    // when a step failed.
    bool start(CaptureContext *hub, const std::vector<int32_t> &encodings, bool own = false,
               const std::vector<uint8_t> &pixelFormat = {});
    // The client goes first, then the session is stopped and its protocol deleted. Again: nothing.
    void stop();

    std::unique_ptr<RfbClient> client;
    RfbProtocol *protocol = nullptr;
    std::unique_ptr<Session> session;

private:
    QTcpServer listener;
};

} // namespace Vymora::Test
