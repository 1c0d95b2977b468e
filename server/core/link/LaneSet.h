#pragma once
#include "server/core/link/Lane.h"
#include "server/core/link/LaneTile.h"
#include "server/core/link/LinkStats.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Vymora {

// The tile lanes of one session, in arrival order. The lane server's accept thread adds lanes; every
// other call comes from the session thread. Lock order: the lane server, then this set, then a writer.
class LaneSet {
public:
    static constexpr size_t kMostLanes = 8;

    LaneSet() = default;
    ~LaneSet();
    LaneSet(const LaneSet &) = delete;
    LaneSet &operator=(const LaneSet &) = delete;

    // Takes the socket over: tuned and given a writer, or closed when the set is full. A negative
    // socket is ignored.
    void add(int socket, uint8_t laneNumber);
    // Stops every writer and closes every socket; the set is empty and not ready afterwards.
    void closeAll();

    size_t count() const;
    bool isReady() const;
    void setReady();
    // True once any lane's writer has died: the tiles it held are lost.
    bool anyDead() const;

    // The lanes' figures summed; the round-trip time is the largest lane's.
    LinkStats stats();
    // Queues every tile with its header, each to the live lane holding the fewest bytes, counting the
    // tiles of this call already given to it (the earliest lane on a tie); each lane takes its tiles in
    // one write. False, with nothing queued, when no lane is alive.
    bool sendTiles(const std::vector<LaneTile> &tiles);
    // Waits up to ms for the fullest lane to hold less than its share of the budget.
    bool drain(int64_t budget, int ms);

private:
    bool spreadOverLanes(const std::vector<LaneTile> &tiles);
    void closeAllLocked();

    mutable std::mutex mutex;
    std::vector<Lane> lanes;
    bool lanesReady = false;
};

} // namespace Vymora
