#pragma once
#include "server/core/FlightRecorder.h"
#include "server/core/TraceBuffer.h"

#include <string>
#include <vector>

namespace Vymora {

// One trace client: a greeting with the clock, span and thread names, then, for every few bytes the
// client sends, the records made since the previous round as text lines.
class TraceSession {
public:
    TraceSession(FlightRecorder &recorder, SocketHandle client);
    // Runs until the client closes, a read fails or a send fails.
    void run();

private:
    bool greet();
    bool round(const char *request, int length);
    bool printClock();
    bool printNewNames();
    bool printName(const char *kind, uint32_t index, const std::string &name);

    FlightRecorder &recorder;
    SocketHandle client;
    TraceBuffer buffer;
    TraceCursor cursor;
    std::vector<std::string> spanNames;
    std::vector<std::string> threadNames;
};

} // namespace Vymora
