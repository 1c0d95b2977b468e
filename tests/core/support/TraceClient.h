#pragma once
#include <cstdint>
#include <string>

namespace Vymora {

// A plain TCP client on 127.0.0.1 for the trace stream's tests, reading line by line.
class TraceClient {
public:
    // receiveBuffer: the socket's receive buffer in bytes, set before connecting; 0 keeps the system's.
    explicit TraceClient(uint16_t port, int receiveBuffer = 0);
    ~TraceClient();
    bool connected() const { return fd >= 0; }
    bool send(const std::string &bytes);
    // As send, but false at once when the bytes do not all fit into the socket now.
    bool sendWithoutWaiting(const std::string &bytes);
    // The next line without its "\n"; empty at the ceiling without one or when the stream ended.
    std::string readLine();

private:
    int fd = -1;
    std::string pending;
};

// A listener on 127.0.0.1 at a free port, to make that port busy.
class PortBlocker {
public:
    PortBlocker();
    ~PortBlocker();
    uint16_t port() const { return boundPort; }

private:
    int fd = -1;
    uint16_t boundPort = 0;
};

} // namespace Vymora
