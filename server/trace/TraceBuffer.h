#pragma once
#include "server/base/Portability.h"
#include "server/base/SocketHandle.h"

#include <cstddef>
#include <cstdint>

namespace Vymora {

// The text lines of one trace session on their way to the socket.
class TraceBuffer {
public:
    static constexpr size_t Capacity = 16384;
    static constexpr size_t FlushAt = 15873;

    explicit TraceBuffer(SocketHandle socket) : socket(socket) {}

    // Formats one line into the buffer, flushing first when it is nearly full; a line that still
    // finds no room is counted as dropped. False only when that flush failed.
    bool print(const char *format, ...) VYMORA_PRINTF_FORMAT(2, 3);
    // One send of everything held; the unsent tail moves to the front. A send that would block
    // discards what is held; a send error empties the buffer and answers false.
    bool flush();

    // Lines dropped since the last call.
    uint64_t takeDropped();

private:
    SocketHandle socket;
    char data[Capacity];
    size_t length = 0;
    uint64_t dropped = 0;
};

} // namespace Vymora
