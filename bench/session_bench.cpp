// Session costs over loopback TCP: the time from a client's connect to the server's first bytes and
// to the end of ServerInit, and the cost per message of a burst of PointerEvents that reach a
// recording input simulator.
#include "server/core/link/TcpLink.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Session.h"
#include "server/platform/InputMapper.h"
#include "server/platform/SysInput.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

// Counts pointer moves and does nothing else.
class CountingInput : public SysInput {
public:
    // The session delivers moves while the benchmark's own thread polls the count, so it is
    // atomic. Relaxed order is enough because only the number matters and no other data is
    // published through it.
    std::atomic<int64_t> moves{0};
    bool syncCapsLock() override { return true; }
    void key(uint32_t, bool) override {}
    void unicode(uint32_t, bool) override {}
    void mouseMove(int, int) override { moves.fetch_add(1, std::memory_order_relaxed); }
    void mouseButton(int, bool, int, int, int) override {}
    void wheel(int, bool, bool) override {}
    void releaseAll() override {}
    void ChangeSimScale(double) override {}
    void setCaptureRect(int, int, int, int) override {}
};

int connectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// TCP may deliver a message in pieces, so this keeps reading until n bytes have arrived, then
// throws them away. An orderly close (0) and an error (-1) both give false. There is no timeout: a
// peer that stays silent but connected blocks the caller.
bool recvExact(int fd, size_t n)
{
    std::vector<char> buffer(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buffer.data() + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// One server-side session on its own thread, over a loopback socket accepted by a local server.
struct LoopbackSession {
    QTcpServer listener;
    std::unique_ptr<Session> session;
    // Owned through a bare pointer: the session's thread works with it, so close() deletes it only
    // after that thread has ended.
    RfbProtocol *protocol = nullptr;
    int client = -1;

    // Listens on a port the system picks (port 0), connects to it, accepts, and starts the
    // session, all from the calling thread. A listener that is already listening is reused. A null
    // input leaves the protocol without an input mapper.
    bool open(std::unique_ptr<SysInput> input)
    {
        if (!listener.isListening() && !listener.listen(QHostAddress::LocalHost, 0))
            return false;
        client = connectLoopback(listener.serverPort());
        if (client < 0 || !listener.waitForNewConnection(5000))
            return false;
        auto *link = new TcpLink(listener.nextPendingConnection());
        protocol = new RfbProtocol(link, nullptr, nullptr);
        if (input)
            protocol->setInputMapper(std::make_unique<InputMapper>(std::move(input)));
        session = std::make_unique<Session>(protocol);
        // A Qt socket belongs to one thread, and an object can only be pushed to another thread
        // from the one it lives in. The link therefore moves here, before start() lets the
        // session's thread use it.
        link->moveToThread(session.get());
        session->start();
        return true;
    }

    // Version, security None, ClientInit, then ServerInit (30 bytes with the name).
    bool handshake()
    {
        // Every step waits for the server's full message before answering, and only lengths are
        // checked, not contents.
        if (!recvExact(client, 12))
            return false;
        ::send(client, "RFB 003.008\n", 12, 0);
        if (!recvExact(client, 2))
            return false;
        ::send(client, "\x01", 1, 0);
        if (!recvExact(client, 4))
            return false;
        ::send(client, "\x01", 1, 0);
        // ServerInit has 24 fixed bytes before the name, so 30 fits a name of six bytes. With a
        // longer name the rest would stay unread in the socket, and with a shorter one this call
        // would block.
        return recvExact(client, 30);
    }

    // The thread is stopped and waited for before the session and then the protocol are destroyed,
    // since it may still be using them. Every member is reset, so a second call, or one on a
    // session that never opened, does nothing.
    void close()
    {
        if (client >= 0)
            ::close(client);
        client = -1;
        if (session) {
            session->requestStop();
            session->wait();
        }
        session.reset();
        delete protocol;
        protocol = nullptr;
    }
};

// Qt's sockets expect an application object. QCoreApplication keeps references to argc and argv,
// so these are static and live as long as the instance, which is built on the first call.
QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "session_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Repeats the steps of open() around a listener shared by all iterations, so creating the
// listening socket stays out of the measured time.
void BM_ConnectToFirstByte(benchmark::State &state)
{
    app();
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LoopbackSession s;
        s.client = connectLoopback(listener.serverPort());
        listener.waitForNewConnection(5000);
        auto *link = new TcpLink(listener.nextPendingConnection());
        s.protocol = new RfbProtocol(link, nullptr, nullptr);
        s.session = std::make_unique<Session>(s.protocol);
        link->moveToThread(s.session.get());
        s.session->start();
        const bool ok = recvExact(s.client, 12);
        // Taken right after the twelfth byte, so tearing the session down is not counted.
        const auto versionAt = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(versionAt - start).count());
        if (!ok)
            state.SkipWithError("no version string");
        state.PauseTiming();
        s.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectToFirstByte)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Unlike the connect benchmark, each iteration opens its own listener inside the measured span, so
// the two results differ by more than the handshake.
void BM_HandshakeToServerInit(benchmark::State &state)
{
    app();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LoopbackSession s;
        const bool ok = s.open(nullptr) && s.handshake();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok)
            state.SkipWithError("handshake failed");
        state.PauseTiming();
        s.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HandshakeToServerInit)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PointerEventBurst(benchmark::State &state)
{
    app();
    constexpr int kEvents = 100000;
    std::vector<uint8_t> burst(size_t(kEvents) * 6);
    for (int i = 0; i < kEvents; ++i) {
        uint8_t *m = &burst[size_t(i) * 6];
        // x alternates 1, 2, 1, 2 while y stays 7: event 0 is 5 0 0 1 0 7 and event 1 is 5 0 0 2 0
        // 7, high byte first.
        const uint16_t x = uint16_t(1 + (i & 1)); // every event moves
        m[0] = 5;
        m[1] = 0;
        m[2] = uint8_t(x >> 8);
        m[3] = uint8_t(x);
        m[4] = 0;
        m[5] = 7;
    }
    const char setup[] = {2, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 3, 32, 2, 88};
    for (auto _ : state) {
        state.PauseTiming();
        auto input = std::make_unique<CountingInput>();
        // Ownership moves into the protocol below, so this plain pointer is good only until
        // s.close().
        CountingInput *counter = input.get();
        LoopbackSession s;
        if (!s.open(std::move(input)) || !s.handshake()) {
            state.SkipWithError("handshake failed");
            break;
        }
        ::send(s.client, setup, sizeof setup, 0);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        size_t sent = 0;
        // send may accept only part of the burst. Resuming at any byte, even inside an event, is
        // fine because TCP carries a plain stream.
        while (sent < burst.size()) {
            const ssize_t n = ::send(s.client, burst.data() + sent, burst.size() - sent, 0);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        // The clock runs until the last event has reached the simulator, not merely until it was
        // sent. This needs one mouseMove per event: if the server merged or dropped any, the count
        // would never reach 100000.
        while (counter->moves.load(std::memory_order_relaxed) < kEvents)
            std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        s.close();
        state.ResumeTiming();
    }
    // Counts messages rather than bursts: five iterations make 500000 items.
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_PointerEventBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
