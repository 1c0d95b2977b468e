#pragma once
#include <cstdint>

namespace Vymora {

// A link's queue and network figures, which the send window paces by. Producers start from zeros.
struct LinkStats {
    int64_t queued = 0;           // accepted by the link, not yet handed to the network
    int64_t sendBuffer = 0;       // the transport's send capacity in bytes
    int64_t rttUs = 0;            // round-trip time, 0 when unknown
    int64_t goodput = 0;          // bytes per second delivered, 0 when unknown
    int64_t stallUs = 0;          // time the sender has waited for buffer space
    int64_t congestionWindow = 0; // bytes, 0 when unknown
    int64_t outstanding = 0;      // queued plus the bytes in flight

    // Adds another path's figures, as for a link and its tile lanes: sums, and the slower round trip.
    void add(const LinkStats &other)
    {
        queued += other.queued;
        sendBuffer += other.sendBuffer;
        goodput += other.goodput;
        stallUs += other.stallUs;
        congestionWindow += other.congestionWindow;
        outstanding += other.outstanding;
        rttUs = rttUs > other.rttUs ? rttUs : other.rttUs;
    }
};

} // namespace Vymora
