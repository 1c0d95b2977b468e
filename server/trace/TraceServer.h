#pragma once
#include "server/base/SocketOwner.h"
#include "server/trace/FlightRecorder.h"

#include <cstdint>

namespace Vymora {

// The trace stream's listener on 127.0.0.1: one client at a time; the recorder records while one is
// connected.
class TraceServer {
public:
    explicit TraceServer(FlightRecorder &recorder) : recorder(recorder) {}
    TraceServer(const TraceServer &) = delete;
    TraceServer &operator=(const TraceServer &) = delete;

    // Listens on the port, or on any free port when that one cannot be bound; false when neither.
    bool listen(uint16_t port);
    uint16_t boundPort() const { return bound; }
    // Accepts one client and streams to it until it leaves; false when the accept failed.
    bool serveOne();
    // Serves clients forever; a failed accept is retried at once.
    void run();

    // Starts a detached thread that listens on the port and serves forever.
    static void startDetached(FlightRecorder &recorder, uint16_t port);

private:
    bool bindLoopback(uint16_t port);

    FlightRecorder &recorder;
    SocketOwner listener;
    uint16_t bound = 0;
};

} // namespace Vymora
