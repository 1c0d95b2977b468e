#pragma once
#include "server/core/link/GoodputMeter.h"
#include "server/core/link/LinkStats.h"

namespace Vymora {

// Adds the kernel's figures for a TCP socket to stats: the send buffer, round-trip time, congestion
// window, the bytes in flight (to outstanding) and the meter's goodput. A negative socket adds nothing.
void tcpStats(GoodputMeter &meter, int socket, LinkStats &stats);

} // namespace Vymora
