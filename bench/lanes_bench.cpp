// Tile lanes: the HyperJPG tiles of a 1584x1184 desktop frame sent as updates through
// LaneSet::sendTiles over 1 and 4 lanes to readers on 127.0.0.1, beside a plain blocking send loop of
// the same bytes on one loopback socket. Each iteration sends 64 MiB of tiles and stops the clock once
// the readers have all of it; before each update the session waits, as its send window does, until the
// fullest lane holds less than its share of 4 MiB.
#include "server/core/link/LaneSet.h"
#include "server/encoders/HyperJPGEncoder.h"
#include "support/BenchFrames.h"
#include "support/LoopbackSink.h"
#include "support/NullBuffer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace Vymora;

namespace {

constexpr int64_t totalBytes = int64_t(64) << 20;
constexpr int64_t windowBytes = int64_t(4) << 20;

LoopbackSink &sink()
{
    static LoopbackSink instance;
    return instance;
}

int connectToSink()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(sink().port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// One HyperJPG update of desktop frame 0: its tiles and payloads, made once.
struct Update {
    std::vector<Encoder::TilePayload> payloads;
    std::vector<LaneTile> tiles;
    std::vector<uint8_t> wire; // the tiles with their headers, back to back
    int64_t bytes = 0;
};

const Update *updateOrSkip(benchmark::State &state)
{
    static Update update;
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return nullptr;
    if (!update.tiles.empty())
        return &update;
    const Image &frame = (*frames)[0];
    Bench::NullBuffer none;
    HyperJPGEncoder encoder(&none, nativePixelFormat());
    std::vector<Rect> rects;
    encoder.splitRect({0, 0, frame.height, frame.width}, rects);
    if (!encoder.encodeTileSet(rects, &frame, update.payloads) || update.payloads.size() != rects.size()) {
        state.SkipWithError("HyperJPG made no tiles");
        return nullptr;
    }
    for (size_t i = 0; i < rects.size(); ++i) {
        LaneTile t;
        t.x = uint16_t(rects[i].left);
        t.y = uint16_t(rects[i].top);
        t.w = uint16_t(rects[i].width());
        t.h = uint16_t(rects[i].height());
        t.encoding = update.payloads[i].encoding;
        t.length = uint32_t(update.payloads[i].bytes.size());
        t.payload = update.payloads[i].bytes.data();
        update.tiles.push_back(t);
        uint8_t header[LaneTile::kHeaderBytes];
        t.writeHeader(header);
        update.wire.insert(update.wire.end(), header, header + LaneTile::kHeaderBytes);
        update.wire.insert(update.wire.end(), update.payloads[i].bytes.begin(), update.payloads[i].bytes.end());
    }
    update.bytes = int64_t(update.wire.size());
    return &update;
}

// Sends whole updates until 64 MiB have gone, per iteration, and stops the clock once all arrived.
template <typename SendUpdate>
void runTransfer(benchmark::State &state, const Update &update, SendUpdate sendUpdate)
{
    const int64_t updates = (totalBytes + update.bytes - 1) / update.bytes;
    int64_t target = sink().total();
    for (auto _ : state) {
        for (int64_t i = 0; i < updates; ++i)
            if (!sendUpdate(uint32_t(i + 1))) {
                state.SkipWithError("an update did not go out");
                return;
            }
        target += updates * update.bytes;
        if (!sink().waitForTotal(target)) {
            state.SkipWithError("the readers did not receive everything");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * updates * update.bytes);
    state.counters["tiles_per_update"] = double(update.tiles.size());
    state.counters["update_KiB"] = double(update.bytes) / 1024.0;
}

} // namespace

// The argument: the number of lanes.
static void BM_LaneSetSendTiles(benchmark::State &state)
{
    const Update *update = updateOrSkip(state);
    if (!update)
        return;
    LaneSet lanes;
    for (int64_t i = 0; i < state.range(0); ++i)
        lanes.add(connectToSink(), uint8_t(i));
    if (lanes.count() != size_t(state.range(0))) {
        state.SkipWithError("no loopback connection");
        return;
    }
    lanes.setReady();
    std::vector<LaneTile> tiles = update->tiles;
    runTransfer(state, *update, [&](uint32_t number) {
        lanes.drain(windowBytes, 1000);
        for (LaneTile &t : tiles)
            t.updateNumber = number;
        return lanes.sendTiles(tiles);
    });
    lanes.closeAll();
}
BENCHMARK(BM_LaneSetSendTiles)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PlainBlockingSend(benchmark::State &state)
{
    const Update *update = updateOrSkip(state);
    if (!update)
        return;
    const int fd = connectToSink();
    if (fd < 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    runTransfer(state, *update, [&](uint32_t) {
        for (size_t sent = 0; sent < update->wire.size();) {
            const ssize_t r = ::send(fd, update->wire.data() + sent, update->wire.size() - sent, MSG_NOSIGNAL);
            if (r <= 0)
                return false;
            sent += size_t(r);
        }
        return true;
    });
    ::close(fd);
}
BENCHMARK(BM_PlainBlockingSend)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
