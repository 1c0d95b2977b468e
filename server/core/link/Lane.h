#pragma once
#include "server/core/link/GoodputMeter.h"
#include "server/core/link/SocketWriter.h"

#include <cstdint>
#include <memory>

namespace Vymora {

// One tile lane of a session: its socket (closed by the lane set), the number the client gave it,
// the writer that sends on it and the meter of its goodput.
struct Lane {
    int socket = -1;
    uint8_t laneNumber = 0;
    std::unique_ptr<SocketWriter> writer;
    GoodputMeter meter;

    bool alive() const { return writer && !writer->isDead(); }
};

} // namespace Vymora
