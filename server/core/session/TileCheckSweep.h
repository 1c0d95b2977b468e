#pragma once
#include "server/core/session/TileCheck.h"

#include <cstdint>

namespace Vymora {

class Encoder;
class IBuffer;

// The update mark (pseudo-encoding -350) of one session: the round-robin walk of tile checks over the
// 256x256 grid of the frame, two sweeps a second while updates flow, and idle marks that finish a sweep
// when nothing changes. Times are steady-clock nanoseconds handed in by the caller. Session thread only.
class TileCheckSweep {
public:
    static constexpr int32_t kTileSide = 256;
    static constexpr uint16_t kWholeFrameBit = 0x8000;
    // 2 lane tiles + 4 update number + 8 checks of 12 bytes.
    static constexpr int32_t kBodyBytes = 102;

    // The checks of a regular update: as many tiles as two sweeps a second allow since the last
    // regular update, at most 8. Returns the number filled; the other slots are zero.
    int collectTileChecks(TileChecks &checks, Encoder *encoder, int32_t frameWidth, int32_t frameHeight,
                          int64_t nowNs);
    // Writes an idle update (one FramebufferUpdate holding only the mark) when one is due, after
    // increasing updateNumber, and flushes. False when nothing was sent.
    bool sendTileChecks(IBuffer &out, bool markInUse, Encoder *encoder, int32_t frameWidth, int32_t frameHeight,
                        uint32_t &updateNumber, int64_t nowNs);

    // Nanoseconds until the next idle update is due: 0 when it is due now, -1 when none will be.
    int64_t idleMarkDueInNs(bool markInUse, Encoder *encoder, int32_t frameWidth, int32_t frameHeight,
                            int64_t nowNs) const;

    // The mark rectangle: header 0, 0, 0, 0, -350, then the 102-byte body.
    static void writeMark(IBuffer &out, uint16_t laneTiles, bool wholeFrame, uint32_t updateNumber,
                          const TileChecks &checks);

    int32_t tileCursor() const { return cursor_; }
    double sweepCarry() const { return carry_; }

private:
    // Fills checks 0..count-1 from the cursor on and advances it.
    void fill(TileChecks &checks, int count, Encoder *encoder, int32_t frameWidth, int32_t frameHeight);

    int32_t cursor_ = 0;
    double carry_ = 0;
    bool regularSeen_ = false;
    int64_t lastRegularNs_ = 0;
    int32_t idleProgress_ = 0;
    bool idleSeen_ = false;
    int64_t lastIdleNs_ = 0;
};

} // namespace Vymora
