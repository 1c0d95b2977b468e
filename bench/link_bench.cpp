// Throughput of a session's outgoing path: 64 MiB in 100 KiB flushes through TcpLink and its
// SocketWriter, beside a plain blocking send loop on the same loopback, to the same reader.
#include "server/core/link/TcpLink.h"

#include "support/LoopbackSink.h"

#include "winapi.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpSocket>

#include <memory>
#include <vector>

using namespace Vymora;

namespace {

constexpr int64_t totalBytes = int64_t(64) << 20;
constexpr int flushBytes = 100 * 1024;

LoopbackSink &sink()
{
    static LoopbackSink instance;
    return instance;
}

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "link_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::unique_ptr<QTcpSocket> connectToSink()
{
    application();
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, sink().port());
    if (!socket->waitForConnected(10000))
        return nullptr;
    return socket;
}

const std::vector<char> &flushPayload()
{
    static const std::vector<char> bytes = [] {
        std::vector<char> v(flushBytes);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = char(i * 131 + 7);
        return v;
    }();
    return bytes;
}

// Sends 64 MiB per iteration and stops the clock once the reader has all of it. One untimed transfer
// first lets queues and socket buffers reach their working size, as they have in a running session.
template <typename SendAll>
void runTransfer(benchmark::State &state, SendAll sendAll)
{
    int64_t target = sink().total();
    const auto transfer = [&] {
        sendAll();
        target += totalBytes;
        return sink().waitForTotal(target);
    };
    if (!transfer()) {
        state.SkipWithError("the reader did not receive everything");
        return;
    }
    for (auto _ : state) {
        if (!transfer()) {
            state.SkipWithError("the reader did not receive everything");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * totalBytes);
}

} // namespace

// The argument: 0 flushes as fast as the session can copy; otherwise the session first waits until
// fewer bytes than that are queued, as a send window does.
static void BM_TcpLinkWriter(benchmark::State &state)
{
    std::unique_ptr<QTcpSocket> socket = connectToSink();
    if (!socket) {
        state.SkipWithError("no loopback connection");
        return;
    }
    TcpLink link(socket.release());
    link.tuneSocket();
    const std::vector<char> &payload = flushPayload();
    runTransfer(state, [&] {
        for (int64_t left = totalBytes; left > 0; left -= flushBytes) {
            if (state.range(0) > 0)
                link.waitUntilQueuedBelow(state.range(0), 1000);
            link.buffer()->writeRaw(payload.data(), int(left < flushBytes ? left : flushBytes));
            link.flush();
        }
    });
    state.counters["stall_ms_per_64MiB"] = double(link.stats().stallUs) / 1000.0 / double(state.iterations());
}
BENCHMARK(BM_TcpLinkWriter)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PlainBlockingSend(benchmark::State &state)
{
    std::unique_ptr<QTcpSocket> socket = connectToSink();
    if (!socket) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const SOCKET s = SOCKET(socket->socketDescriptor());
    ULONG blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    const std::vector<char> &payload = flushPayload();
    runTransfer(state, [&] {
        for (int64_t left = totalBytes; left > 0;) {
            const int n = int(left < flushBytes ? left : flushBytes);
            for (int sent = 0; sent < n;) {
                const int r = send(s, payload.data() + sent, n - sent, 0);
                if (r <= 0)
                    return;
                sent += r;
            }
            left -= n;
        }
    });
}
BENCHMARK(BM_PlainBlockingSend)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
