// One session streaming a changing 1584x1184 desktop picture to a reader on loopback, through the
// session's own update path (capture hub, damage, conversion, encoder, socket writer), for Raw and
// CoRRE: updates per second and the session thread's CPU time per update. Beside it the encoder
// alone on the same frames.
#include "bench/support/BenchFrames.h"
#include "bench/support/FrameCycle.h"
#include "server/base/IBuffer.h"
#include "server/base/ServerConfig.h"
#include "server/core/capture/CaptureContext.h"
#include "server/core/link/TcpLink.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Session.h"
#include "server/encoders/CorreEncoder.h"
#include "server/encoders/RawEncoder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr int kFrames = 60;
constexpr int kUpdatesPerIteration = 30;

// Copies what an encoder writes through a 100 KB staging area, as a link's buffer does, and counts it.
class CountingBuffer : public IBuffer {
public:
    IBuffer &writeI64(int64_t) override { return add(8); }
    IBuffer &writeU64(uint64_t) override { return add(8); }
    IBuffer &writeI32(int32_t) override { return add(4); }
    IBuffer &writeU32(uint32_t) override { return add(4); }
    IBuffer &writeI16(int16_t) override { return add(2); }
    IBuffer &writeU16(uint16_t) override { return add(2); }
    IBuffer &writeI8(int8_t) override { return add(1); }
    IBuffer &writeU8(uint8_t) override { return add(1); }
    int writeRaw(const void *data, int n) override
    {
        if (n <= 0)
            return 0;
        for (int done = 0; done < n;) {
            const int part = std::min(n - done, int(sizeof staging));
            std::memcpy(staging, static_cast<const char *>(data) + done, size_t(part));
            benchmark::ClobberMemory();
            done += part;
        }
        add(n);
        return n;
    }
    void flush() override {}
    int64_t pending() const override { return 0; }
    int64_t totalWritten() const override { return total; }
    bool isOpen() const override { return true; }
    int64_t total = 0;

private:
    char staging[102400];
    IBuffer &add(int64_t n)
    {
        total += n;
        return *this;
    }
};

bool recvExact(int fd, void *to, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, static_cast<char *>(to) + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A standard client on its own thread: handshake, SetEncodings, one request, then it reads the pushed
// updates as fast as they come and counts them.
class Reader {
public:
    Reader(uint16_t port, int32_t encoding)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        thread = std::thread([this, encoding] { run(encoding); });
    }
    ~Reader()
    {
        ::shutdown(fd, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        ::close(fd);
    }
    std::atomic<int64_t> updates{0};
    std::atomic<int64_t> bytes{0};
    std::atomic<bool> failed{false};

private:
    void run(int32_t encoding)
    {
        uint8_t head[32];
        std::vector<uint8_t> body(1 << 20);
        const uint8_t setup[] = {2, 0, 0, 1, uint8_t(encoding >> 24), uint8_t(encoding >> 16), uint8_t(encoding >> 8),
                                 uint8_t(encoding), 3, 0, 0, 0, 0, 0, 0x06, 0x30, 0x04, 0xA0};
        if (!recvExact(fd, head, 12) || ::send(fd, "RFB 003.008\n", 12, 0) != 12 || !recvExact(fd, head, 2) ||
            ::send(fd, "\x01", 1, 0) != 1 || !recvExact(fd, head, 4) || ::send(fd, "\x01", 1, 0) != 1 ||
            !recvExact(fd, head, 24) || !recvExact(fd, body.data(), be32(head + 20)) ||
            ::send(fd, setup, sizeof setup, 0) != ssize_t(sizeof setup)) {
            failed = true;
            return;
        }
        while (readUpdate(head, body))
            updates.fetch_add(1);
    }

    bool skip(std::vector<uint8_t> &body, size_t n)
    {
        bytes.fetch_add(int64_t(n), std::memory_order_relaxed);
        while (n > 0) {
            const size_t part = n < body.size() ? n : body.size();
            if (!recvExact(fd, body.data(), part))
                return false;
            n -= part;
        }
        return true;
    }

    bool readUpdate(uint8_t *head, std::vector<uint8_t> &body)
    {
        if (!recvExact(fd, head, 4) || head[0] != 0)
            return false;
        const int count = head[2] << 8 | head[3];
        for (int i = 0; i < count; ++i) {
            if (!recvExact(fd, head, 12))
                return false;
            const size_t w = size_t(head[4] << 8 | head[5]), h = size_t(head[6] << 8 | head[7]);
            const int32_t encoding = int32_t(be32(head + 8));
            if (encoding == 0 && !skip(body, w * h * 4))
                return false;
            if (encoding == 4 && (!recvExact(fd, head, 4) || !skip(body, 4 + size_t(be32(head)) * 8)))
                return false;
        }
        return true;
    }

    int fd = -1;
    std::thread thread;
};

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "update_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

int64_t threadCpuNs(pthread_t thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void BM_SessionStream(benchmark::State &state)
{
    app();
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, kFrames);
    if (!frames)
        return;
    const int32_t encoding = int32_t(state.range(0));
    serverConfig().invertUpdateMode = true; // pushed updates in the standard dialect
    serverConfig().clipboardSync = false;
    CaptureContext hub;
    hub.setSource(std::make_unique<Bench::FrameCycle>(*frames));
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    Reader reader(listener.serverPort(), encoding);
    if (!listener.waitForNewConnection(5000)) {
        state.SkipWithError("no connection");
        return;
    }
    auto *link = new TcpLink(listener.nextPendingConnection());
    auto *protocol = new RfbProtocol(link, nullptr, &hub);
    protocol->setFrameInterval(1000);
    std::atomic<bool> threadKnown{false};
    pthread_t sessionThread{};
    protocol->postTask([&] {
        sessionThread = pthread_self();
        threadKnown = true;
    });
    auto session = std::make_unique<Session>(protocol);
    link->moveToThread(session.get());
    session->start();
    while ((!threadKnown || reader.updates.load() < 2) && !reader.failed)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int64_t updates = 0, cpuNs = 0, bytes = 0;
    for (auto _ : state) {
        const int64_t firstUpdate = reader.updates.load(), firstBytes = reader.bytes.load();
        const int64_t cpuStart = threadCpuNs(sessionThread);
        const auto start = std::chrono::steady_clock::now();
        while (reader.updates.load() < firstUpdate + kUpdatesPerIteration && !reader.failed)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        updates += reader.updates.load() - firstUpdate;
        bytes += reader.bytes.load() - firstBytes;
        cpuNs += threadCpuNs(sessionThread) - cpuStart;
    }
    session->requestStop();
    session->wait();
    session.reset();
    delete protocol;
    state.counters["fps"] = benchmark::Counter(double(updates), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = updates ? double(cpuNs) / 1e6 / double(updates) : 0;
    state.counters["MB_per_frame"] = updates ? double(bytes) / 1e6 / double(updates) : 0;
}
BENCHMARK(BM_SessionStream)->Arg(0)->ArgName("raw")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SessionStream)->Arg(4)->ArgName("corre")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The encoder alone: every frame split into the encoder's pieces and encoded into a counting buffer.
void BM_EncoderAlone(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, kFrames);
    if (!frames)
        return;
    CountingBuffer out;
    std::unique_ptr<Encoder> encoder;
    if (state.range(0) == 4)
        encoder = std::make_unique<CorreEncoder>(&out, nativePixelFormat());
    else
        encoder = std::make_unique<RawEncoder>(&out, nativePixelFormat());
    std::vector<Rect> pieces;
    const Image &first = (*frames)[0];
    encoder->splitRect(Rect{0, 0, first.height, first.width}, pieces);
    size_t i = 0;
    int64_t encoded = 0;
    for (auto _ : state) {
        for (int k = 0; k < kUpdatesPerIteration; ++k) {
            const Image &frame = (*frames)[i++ % frames->size()];
            for (const Rect &r : pieces)
                encoder->encodeRect(r, &frame);
        }
        encoded += kUpdatesPerIteration;
    }
    state.counters["fps"] = benchmark::Counter(double(encoded), benchmark::Counter::kIsRate);
    state.counters["MB_per_frame"] = encoded ? double(out.total) / 1e6 / double(encoded) : 0;
}
BENCHMARK(BM_EncoderAlone)->Arg(0)->ArgName("raw")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EncoderAlone)->Arg(4)->ArgName("corre")->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
