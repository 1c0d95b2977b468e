// The present loop end to end on the simulated machine: its 1920x1200 monitor (the first desktop-like
// frame of VY_BENCH_FRAMES, repeated) repaints a 256x256 region and presents it at a steady rate, and
// the real server captures it through Desktop Duplication and streams it to N ZRLE clients on
// loopback. Each run reports the median and 95th percentile time from a present to the update that
// shows it (the present's number is written into the region's first pixel and read back out of the
// update), the server's processor time per present (the process's, less the presenter's and the
// clients' threads; the stand-in's reading of the monitor's picture file is the server's) with the
// process's page faults per present, and the bytes and pixels per update; with one client and no
// presents, the server's processor time per second. The program runs in a network namespace of its
// own.
#include "server/core/Server.h"
#include "server/core/ServerConfig.h"
#include "server/core/TcpLinkListener.h"
#include "support/BenchMachine.h"
#include "support/PrivateNetwork.h"
#include "support/BenchFrames.h"
#include "support/ZrleReader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t Width = 1920;
constexpr int32_t Height = 1200;
constexpr int32_t RegionSide = 256;
constexpr int32_t RegionLeft = 832;
constexpr int32_t RegionTop = 472;
constexpr int64_t RunNs = 4000000000;
// Presents before this one warm the pipeline up and are not counted.
constexpr int64_t WarmUpPresents = 10;
constexpr int32_t ZrleEncoding = 16;

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t cpuNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Page faults of the whole process so far: a frame allocated afresh faults in every page of it.
int64_t pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_minflt) + int64_t(usage.ru_majflt);
}

uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// When each present was made, by its number.
struct PresentLog {
    explicit PresentLog(size_t count) : times(count + 1) {}
    std::vector<std::atomic<int64_t>> times;
};

// One ZRLE client on its own thread: asks for an update whenever the last one arrived, and notes
// when each present's number came into view and what each update weighed.
class Client {
public:
    Client(uint16_t port, const PresentLog &log, const std::atomic<bool> &stop, const std::atomic<bool> &measuring)
        : log(log), stop(stop), measuring(measuring)
    {
        reader.markX = RegionLeft;
        reader.markY = RegionTop;
        thread = std::thread([this, port] { run(port); });
    }
    ~Client() { finish(); }

    // Waits for the thread, which ends soon after stop is set.
    void finish()
    {
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::vector<int64_t> latencies;
    int64_t updates = 0;
    int64_t bytes = 0;
    int64_t pixels = 0;
    int64_t largestPixels = 0;
    int64_t cpu = 0;

private:
    void run(uint16_t port)
    {
        if (!connectTo(port) || !handshake() || !request(false)) {
            failed = true;
            ready = true;
            return;
        }
        int64_t cpuAtStart = -1;
        int64_t lastMark = 0;
        while (!stop.load()) {
            if (cpuAtStart < 0 && measuring.load())
                cpuAtStart = cpuNs(CLOCK_THREAD_CPUTIME_ID);
            int64_t size = 0, area = 0;
            if (!readUpdate(size, area) || !request(true))
                break;
            const int64_t arrived = steadyNs();
            ready = true;
            const int64_t mark = reader.takeMark();
            const bool news = mark > lastMark && mark < int64_t(log.times.size()) && log.times[size_t(mark)] > 0;
            if (news)
                lastMark = mark;
            if (lastMark <= WarmUpPresents)
                continue;
            ++updates;
            bytes += size;
            pixels += area;
            largestPixels = std::max(largestPixels, area);
            if (news)
                latencies.push_back(arrived - log.times[size_t(mark)].load());
        }
        cpu = cpuAtStart < 0 ? 0 : cpuNs(CLOCK_THREAD_CPUTIME_ID) - cpuAtStart;
    }

    bool connectTo(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval wait{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }

    bool readExact(void *to, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, static_cast<char *>(to) + got, n - got, 0);
            if (r > 0) {
                got += size_t(r);
                continue;
            }
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !stop.load())
                continue;
            return false;
        }
        return true;
    }

    bool send(const std::vector<uint8_t> &bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Version 3.8, no authentication, shared; then 32-bit pixels of depth 24 and ZRLE alone.
    bool handshake()
    {
        uint8_t buffer[24];
        if (!readExact(buffer, 12) || !send({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'}) ||
            !readExact(buffer, 2) || !send({1}) || !readExact(buffer, 4) || !send({1}) || !readExact(buffer, 24))
            return false;
        std::vector<uint8_t> name(size_t(buffer[20]) << 24 | size_t(buffer[21]) << 16 | size_t(buffer[22]) << 8 |
                                  size_t(buffer[23]));
        if (!name.empty() && !readExact(name.data(), name.size()))
            return false;
        return send({0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}) &&
               send({2, 0, 0, 1, 0, 0, 0, uint8_t(ZrleEncoding)});
    }

    bool request(bool incremental)
    {
        return send({3, uint8_t(incremental), 0, 0, 0, 0, uint8_t(Width >> 8), uint8_t(Width & 0xFF),
                     uint8_t(Height >> 8), uint8_t(Height & 0xFF)});
    }

    // size: the update's bytes on the wire; area: the pixels its rectangles cover.
    bool readUpdate(int64_t &size, int64_t &area)
    {
        uint8_t head[4];
        if (!readExact(head, 4) || head[0] != 0)
            return false;
        size = 4;
        for (int count = head[2] << 8 | head[3]; count > 0; --count) {
            uint8_t r[12];
            if (!readExact(r, 12))
                return false;
            const int32_t x = r[0] << 8 | r[1], y = r[2] << 8 | r[3], w = r[4] << 8 | r[5], h = r[6] << 8 | r[7];
            const int32_t encoding = int32_t(uint32_t(r[8]) << 24 | uint32_t(r[9]) << 16 | uint32_t(r[10]) << 8 | r[11]);
            size_t length = size_t(w) * size_t(h) * 4;
            size += 12;
            area += int64_t(w) * h;
            if (encoding == ZrleEncoding) {
                uint8_t l[4];
                if (!readExact(l, 4))
                    return false;
                length = size_t(l[0]) << 24 | size_t(l[1]) << 16 | size_t(l[2]) << 8 | l[3];
                size += 4;
            } else if (encoding != 0) {
                return false;
            }
            data.resize(length);
            if ((length && !readExact(data.data(), length)) || !reader.rect(x, y, w, h, encoding, data))
                return false;
            size += int64_t(length);
        }
        return true;
    }

    const PresentLog &log;
    const std::atomic<bool> &stop;
    const std::atomic<bool> &measuring;
    Bench::ZrleReader reader;
    std::vector<uint8_t> data;
    int fd = -1;
    std::thread thread;
};

// The region repainted with a ramp that moves with every present, the present's number in its
// first pixel.
void paintRegion(std::vector<uint8_t> &picture, int64_t number)
{
    for (int32_t y = 0; y < RegionSide; ++y) {
        uint8_t *row = picture.data() + (size_t(RegionTop + y) * Width + RegionLeft) * 4;
        std::memset(row, int(uint8_t(number * 3 + y)), size_t(RegionSide) * 4);
    }
    uint8_t *first = picture.data() + (size_t(RegionTop) * Width + RegionLeft) * 4;
    first[0] = uint8_t(number);
    first[1] = uint8_t(number >> 8);
    first[2] = uint8_t(number >> 16);
}

// Runs the event loop of the server's thread until done() or the ceiling, looking every 20 ms: the
// loop sleeps between events, so that its time is the server's own.
void runEventsUntil(const std::function<bool()> &done, int64_t ceilingNs)
{
    const int64_t until = steadyNs() + ceilingNs;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || steadyNs() >= until)
            loop.quit();
    });
    check.start(20);
    loop.exec();
}

// Runs the event loop of the server's thread for a while, with no timer of its own but the end.
void runEventsFor(int64_t ns)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(ns / 1000000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The server as the program starts it, capturing the stand-in's monitor, on a free loopback port.
struct RunningServer {
    explicit RunningServer(uint16_t port) : server(port)
    {
        ServerConfig &config = serverConfig();
        config.clipboardSync = false;
        config.testPattern = false;
        config.captureBackend = 0;
        config.hardwareDirtyRects = true;
        config.resize.store({0, 0});
        server.addListener(new TcpLinkListener);
        started = server.start();
    }
    ~RunningServer() { server.stop(); }
    Server server;
    bool started = false;
};

struct Clients {
    Clients(int count, uint16_t port, const PresentLog &log)
    {
        for (int i = 0; i < count; ++i)
            list.push_back(std::make_unique<Client>(port, log, stop, measuring));
    }
    ~Clients() { end(); }

    bool allReady() const
    {
        return std::all_of(list.begin(), list.end(), [](const auto &c) { return c->ready.load(); });
    }
    bool anyFailed() const
    {
        return std::any_of(list.begin(), list.end(), [](const auto &c) { return c->failed.load(); });
    }
    // Stops every client, the server's thread running meanwhile; what they noted stays readable.
    void end()
    {
        if (stop.exchange(true))
            return;
        runEventsFor(300000000);
        for (const auto &c : list)
            c->finish();
    }
    int64_t cpu() const
    {
        int64_t sum = 0;
        for (const auto &c : list)
            sum += c->cpu;
        return sum;
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    std::vector<std::unique_ptr<Client>> list;
};

// The value that share (0 to 1) of the values do not exceed.
int64_t percentile(std::vector<int64_t> values, double share)
{
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(double(values.size()) * share));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return values[at];
}

// Waits for each client's first (whole) picture; false when one failed.
bool clientsReady(Clients &clients, benchmark::State &state)
{
    runEventsUntil([&] { return clients.allReady(); }, 30000000000);
    if (clients.allReady() && !clients.anyFailed())
        return true;
    state.SkipWithError("a client did not get its first picture");
    return false;
}

// The presenter: one present every interval, on deadlines that do not drift; a late one is not made up.
struct Presenter {
    Presenter(Bench::BenchMachine &machine, std::vector<uint8_t> &picture, PresentLog &log, int64_t intervalNs)
    {
        thread = std::thread([&, intervalNs] {
            const int64_t cpuAtStart = cpuNs(CLOCK_THREAD_CPUTIME_ID);
            int64_t deadline = steadyNs();
            for (size_t n = 1; n < log.times.size(); ++n) {
                deadline += intervalNs;
                const int64_t wait = deadline - steadyNs();
                if (wait > 0)
                    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
                paintRegion(picture, int64_t(n));
                machine.present(picture, {{RegionLeft, RegionTop, RegionLeft + RegionSide, RegionTop + RegionSide}},
                                {});
                // Noted once the present is done: it waits for the machine's lock, which the stand-in
                // holds while it reads a frame, where a real desktop's present would not wait.
                log.times[n] = steadyNs();
            }
            cpu = cpuNs(CLOCK_THREAD_CPUTIME_ID) - cpuAtStart;
            done = true;
        });
    }
    ~Presenter() { thread.join(); }

    std::atomic<bool> done{false};
    int64_t cpu = 0;
    std::thread thread;
};

// Args: clients, microseconds between presents.
void BM_PresentLoop(benchmark::State &state)
{
    const int clientCount = int(state.range(0));
    const int64_t intervalNs = state.range(1) * 1000;
    const int64_t presents = RunNs / intervalNs;
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return;
    std::vector<uint8_t> picture = Bench::desktopPicture(frames->front(), Width, Height).pixels;
    Bench::BenchMachine machine(Width, Height, picture);
    for (auto _ : state) {
        PresentLog log{size_t(presents)};
        const uint16_t port = freeLoopbackPort();
        RunningServer running(port);
        if (!running.started) {
            state.SkipWithError("the server did not start");
            return;
        }
        Clients clients(clientCount, port, log);
        if (!clientsReady(clients, state))
            return;
        clients.measuring = true;
        const int64_t cpuAtStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        const int64_t faultsAtStart = pageFaults();
        const int64_t began = steadyNs();
        int64_t presenterCpu = 0;
        {
            Presenter presenter(machine, picture, log, intervalNs);
            runEventsUntil([&] { return presenter.done.load(); }, RunNs * 4);
            presenterCpu = presenter.cpu;
        }
        const int64_t elapsed = steadyNs() - began;
        // The updates of the last presents.
        runEventsFor(200000000);
        const int64_t cpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuAtStart;
        const int64_t faults = pageFaults() - faultsAtStart;
        clients.end();
        std::vector<int64_t> latencies;
        int64_t updates = 0, bytes = 0, pixels = 0, largestPixels = 0;
        for (const auto &c : clients.list) {
            latencies.insert(latencies.end(), c->latencies.begin(), c->latencies.end());
            updates += c->updates;
            bytes += c->bytes;
            pixels += c->pixels;
            largestPixels = std::max(largestPixels, c->largestPixels);
        }
        const double serverCpu = double(cpu - presenterCpu - clients.cpu());
        state.counters["presents_per_s"] = double(presents) * 1e9 / double(elapsed);
        state.counters["p50_ms"] = double(percentile(latencies, 0.5)) / 1e6;
        state.counters["p95_ms"] = double(percentile(latencies, 0.95)) / 1e6;
        state.counters["cpu_ms_per_present"] = serverCpu / 1e6 / double(presents);
        state.counters["faults_per_present"] = double(faults) / double(presents);
        state.counters["bytes_per_update"] = updates ? double(bytes) / double(updates) : 0.0;
        // Beside the region's 65536 pixels: a whole screen in any update shows here.
        state.counters["px_per_update"] = updates ? double(pixels) / double(updates) : 0.0;
        state.counters["largest_update_px"] = double(largestPixels);
        state.counters["updates_per_present"] = double(updates) / double(presents * clientCount);
    }
}

// The server with one client and a still screen: its processor time per second.
void BM_IdleServer(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return;
    const std::vector<uint8_t> picture = Bench::desktopPicture(frames->front(), Width, Height).pixels;
    Bench::BenchMachine machine(Width, Height, picture);
    for (auto _ : state) {
        PresentLog log(0);
        const uint16_t port = freeLoopbackPort();
        RunningServer running(port);
        if (!running.started) {
            state.SkipWithError("the server did not start");
            return;
        }
        Clients clients(1, port, log);
        if (!clientsReady(clients, state))
            return;
        runEventsFor(500000000);
        clients.measuring = true;
        const int64_t cpuAtStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        const int64_t began = steadyNs();
        runEventsFor(3000000000);
        const int64_t cpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuAtStart;
        const int64_t elapsed = steadyNs() - began;
        clients.end();
        state.counters["cpu_ms_per_s"] = double(cpu - clients.cpu()) / 1e6 / (double(elapsed) / 1e9);
    }
}

BENCHMARK(BM_PresentLoop)
    ->ArgNames({"clients", "interval_us"})
    ->Args({1, 16000})
    ->Args({8, 16000})
    ->Args({1, 11111})
    ->Args({8, 11111})
    ->Args({1, 8000})
    ->Args({8, 8000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleServer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!Bench::enterPrivateNetwork(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
