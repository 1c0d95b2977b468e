#pragma once
#include "server/trace/FlightRecorder.h"
#include "server/trace/TraceBuffer.h"

#include <string>
#include <vector>

namespace Vymora {

// One trace client: a greeting with the clock, span and thread names, then, for every few bytes the
// client sends, the records made since the previous round as text lines.
class TraceSession {
public:
    // listener: where the next client would arrive; one that does takes the stream over, and sends to
    // this client then never wait for it to read.
    TraceSession(FlightRecorder &recorder, SocketHandle client, SocketHandle listener = InvalidSocketHandle);
    // Runs until the client closes, a read fails, a send fails or another client comes.
    void run();

private:
    bool greet();
    // Waits for the client's next request; false when another client came first.
    bool awaitRequest();
    bool round(const char *request, int length);
    bool printClock();
    bool printNewNames();
    bool printName(const char *kind, uint32_t index, const std::string &name);

    FlightRecorder &recorder;
    SocketHandle client;
    SocketHandle listener;
    TraceBuffer buffer;
    TraceCursor cursor;
    std::vector<std::string> spanNames;
    std::vector<std::string> threadNames;
};

} // namespace Vymora
