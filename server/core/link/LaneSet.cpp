#include "server/core/link/LaneSet.h"

#include "server/base/SocketOwner.h"
#include "server/core/link/TcpStats.h"

#include "winapi.h"

#include <algorithm>

namespace Vymora {

namespace {

void setFlag(int socket, int level, int option)
{
    const BOOL on = TRUE;
    setsockopt(SOCKET(socket), level, option, reinterpret_cast<const char *>(&on), sizeof(on));
}

// The headers, each lane's load and gather list of sendTiles, kept per thread between updates.
struct GatherScratch {
    std::vector<uint8_t> headers;
    std::vector<int64_t> load;
    std::vector<std::vector<SocketWriter::Entry>> perLane;
};

GatherScratch &gatherScratch()
{
    static thread_local GatherScratch scratch;
    return scratch;
}

// The index of the smallest load that is not negative (a dead lane), the earliest on a tie; the size
// of the list when every lane is dead.
size_t leastLoaded(const std::vector<int64_t> &load)
{
    size_t chosen = load.size();
    for (size_t i = 0; i < load.size(); ++i)
        if (load[i] >= 0 && (chosen == load.size() || load[i] < load[chosen]))
            chosen = i;
    return chosen;
}

} // namespace

LaneSet::~LaneSet()
{
    std::lock_guard<std::mutex> lock(mutex);
    closeAllLocked();
}

void LaneSet::add(int socket, uint8_t laneNumber)
{
    if (socket < 0)
        return;
    setFlag(socket, IPPROTO_TCP, TCP_NODELAY);
    setFlag(socket, SOL_SOCKET, SO_KEEPALIVE);
    std::lock_guard<std::mutex> lock(mutex);
    if (lanes.size() >= kMostLanes) {
        const SocketOwner refused{SocketHandle(socket)};
        return;
    }
    Lane lane;
    lane.socket = socket;
    lane.laneNumber = laneNumber;
    lane.writer = std::make_unique<SocketWriter>(socket);
    lanes.push_back(std::move(lane));
}

void LaneSet::closeAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    closeAllLocked();
}

// Writers never wait on a stuck send for long: they send without blocking, so stop() returns.
void LaneSet::closeAllLocked()
{
    for (Lane &lane : lanes) {
        if (lane.writer)
            lane.writer->stop();
        lane.writer.reset();
        const SocketOwner closing{SocketHandle(lane.socket)};
    }
    lanes.clear();
    lanesReady = false;
}

size_t LaneSet::count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lanes.size();
}

bool LaneSet::isReady() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lanesReady;
}

void LaneSet::setReady()
{
    std::lock_guard<std::mutex> lock(mutex);
    lanesReady = true;
}

bool LaneSet::anyDead() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(lanes.begin(), lanes.end(), [](const Lane &lane) { return !lane.alive(); });
}

LinkStats LaneSet::stats()
{
    LinkStats sum;
    std::lock_guard<std::mutex> lock(mutex);
    for (Lane &lane : lanes) {
        LinkStats one;
        one.queued = lane.writer ? lane.writer->queued() : 0;
        one.outstanding = one.queued;
        one.stallUs = lane.writer ? lane.writer->stallUs() : 0;
        tcpStats(lane.meter, lane.socket, one);
        sum.add(one);
    }
    return sum;
}

bool LaneSet::sendTiles(const std::vector<LaneTile> &tiles)
{
    if (tiles.empty())
        return true;
    std::lock_guard<std::mutex> lock(mutex);
    if (lanes.empty())
        return false;
    return spreadOverLanes(tiles);
}

// Each tile goes to the live lane holding the fewest bytes, counting what this update has already
// given it; then every lane takes its share with one lock and one wake-up of its writer (a single
// lane takes the whole update so).
bool LaneSet::spreadOverLanes(const std::vector<LaneTile> &tiles)
{
    GatherScratch &scratch = gatherScratch();
    scratch.headers.resize(tiles.size() * LaneTile::kHeaderBytes);
    scratch.load.assign(lanes.size(), -1);
    scratch.perLane.resize(std::max(scratch.perLane.size(), lanes.size()));
    for (size_t i = 0; i < lanes.size(); ++i) {
        scratch.perLane[i].clear();
        if (lanes[i].alive())
            scratch.load[i] = lanes[i].writer->queued();
    }
    for (size_t t = 0; t < tiles.size(); ++t) {
        const size_t chosen = leastLoaded(scratch.load);
        if (chosen == scratch.load.size())
            return false;
        uint8_t *header = scratch.headers.data() + t * LaneTile::kHeaderBytes;
        tiles[t].writeHeader(header);
        scratch.perLane[chosen].push_back({header, LaneTile::kHeaderBytes});
        if (tiles[t].length != 0)
            scratch.perLane[chosen].push_back({tiles[t].payload, int64_t(tiles[t].length)});
        scratch.load[chosen] += LaneTile::kHeaderBytes + int64_t(tiles[t].length);
    }
    for (size_t i = 0; i < lanes.size(); ++i)
        if (!scratch.perLane[i].empty())
            lanes[i].writer->enqueueList(scratch.perLane[i].data(), int(scratch.perLane[i].size()));
    return true;
}

// The wait happens outside the set's lock; the writer outlives it because lanes are only ever removed
// by closeAll, on the same session thread.
bool LaneSet::drain(int64_t budget, int ms)
{
    SocketWriter *fullest = nullptr;
    int64_t share = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (lanes.empty())
            return false;
        share = std::max<int64_t>(1, budget / int64_t(lanes.size()));
        int64_t most = -1;
        for (Lane &lane : lanes) {
            const int64_t queued = lane.writer ? lane.writer->queued() : 0;
            if (lane.writer && queued > most) {
                fullest = lane.writer.get();
                most = queued;
            }
        }
    }
    return fullest && fullest->waitBelow(share, ms);
}

} // namespace Vymora
