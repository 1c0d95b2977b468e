#include "server/core/LaneSet.h"

#include "server/core/TcpStats.h"

#include "winapi.h"

#include <algorithm>

namespace Vymora {

namespace {

void setFlag(int socket, int level, int option)
{
    const BOOL on = TRUE;
    setsockopt(SOCKET(socket), level, option, reinterpret_cast<const char *>(&on), sizeof(on));
}

// The headers and gather list of the one-lane path, kept per thread between updates.
struct GatherScratch {
    std::vector<uint8_t> headers;
    std::vector<SocketWriter::Entry> entries;
};

GatherScratch &gatherScratch()
{
    static thread_local GatherScratch scratch;
    return scratch;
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
        closesocket(SOCKET(socket));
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
        closesocket(SOCKET(lane.socket));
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
    if (lanes.size() == 1)
        return sendOnOneLane(lanes.front(), tiles);
    return spreadOverLanes(tiles);
}

// The whole update in one gather write: one lock and one wake-up of the writer.
bool LaneSet::sendOnOneLane(Lane &lane, const std::vector<LaneTile> &tiles)
{
    if (!lane.alive())
        return false;
    GatherScratch &scratch = gatherScratch();
    scratch.headers.resize(tiles.size() * LaneTile::kHeaderBytes);
    scratch.entries.clear();
    for (size_t i = 0; i < tiles.size(); ++i) {
        uint8_t *header = scratch.headers.data() + i * LaneTile::kHeaderBytes;
        tiles[i].writeHeader(header);
        scratch.entries.push_back({header, LaneTile::kHeaderBytes});
        if (tiles[i].length != 0)
            scratch.entries.push_back({tiles[i].payload, int64_t(tiles[i].length)});
    }
    lane.writer->enqueueList(scratch.entries.data(), int(scratch.entries.size()));
    return true;
}

bool LaneSet::spreadOverLanes(const std::vector<LaneTile> &tiles)
{
    uint8_t header[LaneTile::kHeaderBytes];
    for (const LaneTile &tile : tiles) {
        Lane *chosen = nullptr;
        int64_t least = 0;
        for (Lane &lane : lanes) {
            if (!lane.alive())
                continue;
            const int64_t queued = lane.writer->queued();
            if (!chosen || queued < least) {
                chosen = &lane;
                least = queued;
            }
        }
        if (!chosen)
            return false;
        tile.writeHeader(header);
        chosen->writer->enqueue(header, LaneTile::kHeaderBytes, tile.payload, int64_t(tile.length));
    }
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
