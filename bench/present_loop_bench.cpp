// The present loop end to end on the simulated machine: its 1920x1200 monitor (the first desktop-like
// frame of VY_BENCH_FRAMES, repeated) repaints a 256x256 region and presents it at a steady rate, and
// the real server captures it through Desktop Duplication and streams it to N ZRLE clients on
// loopback. Each run reports the median and 95th percentile time from a present to the update that
// shows it (the present's number is written into the region's first pixel and read back out of the
// update), the server's processor time per present (the process's, less the presenter's and the
// clients' threads; the stand-in's reading of the monitor's picture file is the server's) with the
// process's page faults per present, and the bytes and pixels per update; with one client and no
// presents, the server's processor time per second. Beside each case runs the same case on TigerVNC's
// Xvnc (the reference, skipped when /usr/bin/Xvnc is absent): its picture put there and repainted by
// a small X client, its processor time read from /proc. Further cases: the latency of the first
// present after a client connects, and whole-screen Raw and Hextile updates one after another, with
// where their time goes. The program runs in a network namespace of its own.
#include "server/base/ServerConfig.h"
#include "server/core/link/TcpLinkListener.h"
#include "server/core/session/Server.h"
#include "server/core/trace/FlightRecorder.h"
#include "support/BenchFrames.h"
#include "support/BenchMachine.h"
#include "support/PrivateNetwork.h"
#include "support/XvncReference.h"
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
#include <fstream>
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
constexpr int32_t RawEncoding = 0;
constexpr int32_t HextileEncoding = 5;
constexpr int32_t ZrleEncoding = 16;
// Whole-screen updates asked for one after another in the Raw and Hextile cases, after one not counted.
constexpr int64_t FullFrames = 20;
// A client keeps a buffer this large between updates, and drops a larger one.
constexpr size_t LargestKeptRect = size_t(1) << 20;
// A client's receive buffer: large reads, so that a reader of many small pieces does not time itself.
constexpr size_t ReceiveBytes = size_t(1) << 18;
// The receive buffer of a client that does not decode (the memory case): it runs in this process, so
// whatever it holds counts in the growth that the case gives as the server's.
constexpr size_t SkimReceiveBytes = size_t(16) << 10;
// Clients added in the memory case.
constexpr int AddedClients = 7;
// Connections made one after another in the first-present case.
constexpr int FirstPresentConnects = 5;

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

// What a client asks for: its one encoding, and whether it asks for the whole screen anew after
// each update (the full-frame cases) or for what changed (the present cases); and whether it decodes
// the pixels, or only takes the updates in (the memory case: no decoder, picture or large buffer of
// its own).
struct ClientMode {
    int32_t encoding = ZrleEncoding;
    bool wholeScreen = false;
    bool decodes = true;
};

// One client on its own thread: asks for an update whenever the last one arrived, and notes when
// each present's number came into view, what each update weighed, the longest time between two
// updates while measuring, and how long each whole-screen update took from its request.
class Client {
public:
    Client(uint16_t port, const PresentLog &log, const std::atomic<bool> &stop, const std::atomic<bool> &measuring,
           ClientMode mode)
        : log(log), stop(stop), measuring(measuring), mode(mode)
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
    // When the log's last present first came into view; 0 until then.
    std::atomic<int64_t> lastPresentSeen{0};
    // Whole-screen updates timed so far.
    std::atomic<int64_t> timed{0};
    std::vector<int64_t> latencies;
    std::vector<int64_t> updateTimes;
    int64_t updates = 0;
    int64_t bytes = 0;
    int64_t pixels = 0;
    int64_t largestPixels = 0;
    int64_t longestGap = 0;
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
        int64_t lastArrival = 0;
        int64_t asked = steadyNs();
        while (!stop.load()) {
            if (cpuAtStart < 0 && measuring.load())
                cpuAtStart = cpuNs(CLOCK_THREAD_CPUTIME_ID);
            int64_t size = 0, area = 0;
            if (!readUpdate(size, area))
                break;
            const int64_t arrived = steadyNs();
            if (!request(!mode.wholeScreen))
                break;
            // A client of whole screens keeps its buffer, or it would time its own page faults.
            if (!mode.wholeScreen && data.capacity() > LargestKeptRect)
                std::vector<uint8_t>().swap(data);
            reader.release(LargestKeptRect);
            const bool wasReady = ready.exchange(true);
            const int64_t mark = reader.takeMark();
            const bool news = mark > lastMark && mark < int64_t(log.times.size()) && log.times[size_t(mark)] > 0;
            if (news)
                lastMark = mark;
            if (mark == int64_t(log.times.size()) - 1 && lastPresentSeen.load() == 0)
                lastPresentSeen = arrived;
            if (mode.wholeScreen && wasReady && measuring.load()) {
                updateTimes.push_back(arrived - asked);
                ++timed;
            }
            asked = steadyNs();
            if (lastMark <= WarmUpPresents && !mode.wholeScreen)
                continue;
            if (lastArrival > 0 && measuring.load())
                longestGap = std::max(longestGap, arrived - lastArrival);
            lastArrival = arrived;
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

    // Takes n bytes from what was received, receiving more as needed, in large reads: a reader that
    // asked the socket for each tile's few bytes would time itself, not the server.
    bool readExact(void *to, size_t n)
    {
        uint8_t *out = static_cast<uint8_t *>(to);
        while (n > 0) {
            if (inAt == inEnd && !receive())
                return false;
            const size_t take = std::min(n, inEnd - inAt);
            std::memcpy(out, in.data() + inAt, take);
            inAt += take;
            out += take;
            n -= take;
        }
        return true;
    }

    bool receive()
    {
        for (;;) {
            const ssize_t r = ::recv(fd, in.data(), in.size(), 0);
            if (r > 0) {
                inAt = 0;
                inEnd = size_t(r);
                return true;
            }
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !stop.load())
                continue;
            return false;
        }
    }

    bool send(const std::vector<uint8_t> &bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Version 3.8, no authentication, shared; then 32-bit pixels of depth 24 and the mode's encoding alone.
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
        const uint32_t encoding = uint32_t(mode.encoding);
        return send({0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}) &&
               send({2, 0, 0, 1, uint8_t(encoding >> 24), uint8_t(encoding >> 16), uint8_t(encoding >> 8),
                     uint8_t(encoding)});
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
            if (encoding == HextileEncoding) {
                int64_t tiles = 0;
                if (!skipHextile(w, h, tiles))
                    return false;
                size += tiles;
                continue;
            }
            if (encoding == ZrleEncoding) {
                uint8_t l[4];
                if (!readExact(l, 4))
                    return false;
                length = size_t(l[0]) << 24 | size_t(l[1]) << 16 | size_t(l[2]) << 8 | l[3];
                size += 4;
            } else if (encoding != RawEncoding) {
                return false;
            }
            size += int64_t(length);
            if (!mode.decodes) {
                if (!discard(length))
                    return false;
                continue;
            }
            data.resize(length);
            if ((length && !readExact(data.data(), length)) || !reader.rect(x, y, w, h, encoding, data))
                return false;
        }
        return true;
    }

    // Reads a Hextile rectangle's tiles of 32-bit pixels without drawing them; size: their bytes.
    bool skipHextile(int32_t w, int32_t h, int64_t &size)
    {
        constexpr uint8_t RawTile = 1, Background = 2, Foreground = 4, AnySubrects = 8, Coloured = 16;
        for (int32_t ty = 0; ty < h; ty += 16) {
            for (int32_t tx = 0; tx < w; tx += 16) {
                uint8_t kind = 0;
                if (!readExact(&kind, 1))
                    return false;
                size_t length = 0;
                if (kind & RawTile) {
                    length = size_t(std::min(16, w - tx)) * size_t(std::min(16, h - ty)) * 4;
                } else {
                    length = size_t(kind & Background ? 4 : 0) + size_t(kind & Foreground ? 4 : 0);
                    if (kind & AnySubrects) {
                        uint8_t count = 0;
                        if (length && !skip(length))
                            return false;
                        if (!readExact(&count, 1))
                            return false;
                        size += int64_t(length) + 1;
                        length = size_t(count) * (kind & Coloured ? 6 : 2);
                    }
                }
                if (length && !skip(length))
                    return false;
                size += 1 + int64_t(length);
            }
        }
        return true;
    }

    // Passes n received bytes by without copying them anywhere.
    bool discard(size_t n)
    {
        while (n > 0) {
            if (inAt == inEnd && !receive())
                return false;
            const size_t take = std::min(n, inEnd - inAt);
            inAt += take;
            n -= take;
        }
        return true;
    }

    bool skip(size_t n)
    {
        data.resize(n);
        return readExact(data.data(), n);
    }

    const PresentLog &log;
    const std::atomic<bool> &stop;
    const std::atomic<bool> &measuring;
    const ClientMode mode;
    Bench::ZrleReader reader;
    std::vector<uint8_t> data;
    std::vector<uint8_t> in = std::vector<uint8_t>(mode.decodes ? ReceiveBytes : SkimReceiveBytes);
    size_t inAt = 0;
    size_t inEnd = 0;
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
    Clients(int count, uint16_t port, const PresentLog &log, ClientMode mode = {})
    {
        for (int i = 0; i < count; ++i)
            list.push_back(std::make_unique<Client>(port, log, stop, measuring, mode));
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
    bool allSawLastPresent() const
    {
        return std::all_of(list.begin(), list.end(), [](const auto &c) { return c->lastPresentSeen.load() > 0; });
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
    Presenter(const std::function<void(int64_t)> &present, PresentLog &log, int64_t intervalNs)
    {
        thread = std::thread([&, present, intervalNs] {
            const int64_t cpuAtStart = cpuNs(CLOCK_THREAD_CPUTIME_ID);
            int64_t deadline = steadyNs();
            for (size_t n = 1; n < log.times.size(); ++n) {
                deadline += intervalNs;
                const int64_t wait = deadline - steadyNs();
                if (wait > 0)
                    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
                present(int64_t(n));
                // Noted once the present is done: it waits for the machine's lock, which the stand-in
                // holds while it reads a frame, where a real desktop's present would not wait; on the
                // reference, until the X server has drawn it.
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

int64_t residentBytes()
{
    std::ifstream in("/proc/self/statm");
    int64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// One of the servers under test: ours on the simulated machine, or the reference. present repaints
// the region with a number; cpuNs is the server's processor time so far, taken in a way that leaves
// the presenter and the clients out once their own times are subtracted (ours: the process's).
struct Subject {
    std::function<void(int64_t)> present;
    std::function<int64_t()> cpuNs;
    std::function<int64_t()> residentBytes;
    uint16_t port = 0;
    // Ours runs in this process, whose presenter and client threads count in cpuNs.
    bool inProcess = false;
};

// The simulated machine with the desktop picture and our server capturing it.
struct OurSubject {
    explicit OurSubject(const std::vector<uint8_t> &start)
        : picture(start), machine(Width, Height, picture), port(freeLoopbackPort()), running(port)
    {
        subject.present = [this](int64_t n) {
            paintRegion(picture, n);
            machine.present(picture, {{RegionLeft, RegionTop, RegionLeft + RegionSide, RegionTop + RegionSide}}, {});
        };
        subject.cpuNs = [] { return cpuNs(CLOCK_PROCESS_CPUTIME_ID); };
        subject.residentBytes = [] { return residentBytes(); };
        subject.port = port;
        subject.inProcess = true;
    }
    std::vector<uint8_t> picture;
    Bench::BenchMachine machine;
    uint16_t port;
    RunningServer running;
    Subject subject;
};

struct ReferenceSubject {
    explicit ReferenceSubject(const std::vector<uint8_t> &start)
        : xvnc(freeLoopbackPort(), start, Width, Height, RegionLeft, RegionTop, RegionSide)
    {
        subject.present = [this](int64_t n) { xvnc.present(n); };
        subject.cpuNs = [this] { return xvnc.cpuNs(); };
        subject.residentBytes = [this] { return xvnc.residentBytes(); };
        subject.port = xvnc.port();
    }
    Bench::XvncReference xvnc;
    Subject subject;
};

// The desktop picture, or null after skipping the case.
std::unique_ptr<std::vector<uint8_t>> benchPicture(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return nullptr;
    return std::make_unique<std::vector<uint8_t>>(Bench::desktopPicture(frames->front(), Width, Height).pixels);
}

// Runs body with our server or the reference (argument 0 or 1), or skips the case saying why not.
void withSubject(benchmark::State &state, int64_t which, const std::function<void(Subject &)> &body)
{
    const std::unique_ptr<std::vector<uint8_t>> picture = benchPicture(state);
    if (!picture)
        return;
    if (which == 0) {
        OurSubject ours(*picture);
        if (!ours.running.started) {
            state.SkipWithError("the server did not start");
            return;
        }
        body(ours.subject);
        return;
    }
    ReferenceSubject reference(*picture);
    if (!reference.xvnc.missing().empty()) {
        state.SkipWithError(("reference skipped: " + reference.xvnc.missing()).c_str());
        return;
    }
    body(reference.subject);
}

// The flight recorder's account of our server while a case runs: what its session and writer threads
// spent their time on, summed by span (wall ns) and mark (values).
struct RecorderTally {
    RecorderTally()
    {
        FlightRecorder &recorder = FlightRecorder::instance();
        recorder.start(0);
        recorder.addReader();
        cursor.position = recorder.writeIndex();
    }
    ~RecorderTally() { FlightRecorder::instance().removeReader(); }

    void take()
    {
        TraceEntry entries[FlightRecorder::ReadBatch];
        for (;;) {
            const size_t n = FlightRecorder::instance().read(cursor, entries, FlightRecorder::ReadBatch);
            if (n == 0)
                break;
            for (size_t i = 0; i < n; ++i) {
                const TraceEntry &e = entries[i];
                if (e.span >= FlightSpan::Count)
                    continue;
                wall[e.span] += e.duration;
                values[e.span] += e.value;
                last[e.span] = e.value;
            }
        }
    }

    TraceCursor cursor;
    int64_t wall[FlightSpan::Count] = {};
    int64_t values[FlightSpan::Count] = {};
    int64_t last[FlightSpan::Count] = {};
};

// Args: clients, microseconds between presents, server (0 ours, 1 the reference).
void BM_PresentLoop(benchmark::State &state)
{
    const int clientCount = int(state.range(0));
    const int64_t intervalNs = state.range(1) * 1000;
    const int64_t presents = RunNs / intervalNs;
    for (auto _ : state) {
        withSubject(state, state.range(2), [&](Subject &subject) {
            PresentLog log{size_t(presents)};
            Clients clients(clientCount, subject.port, log);
            if (!clientsReady(clients, state))
                return;
            clients.measuring = true;
            const int64_t cpuAtStart = subject.cpuNs();
            const int64_t faultsAtStart = pageFaults();
            const int64_t residentAtStart = subject.residentBytes();
            const int64_t began = steadyNs();
            int64_t presenterCpu = 0;
            {
                Presenter presenter(subject.present, log, intervalNs);
                runEventsUntil([&] { return presenter.done.load(); }, RunNs * 4);
                presenterCpu = presenter.cpu;
            }
            const int64_t elapsed = steadyNs() - began;
            // The updates of the last presents.
            runEventsFor(200000000);
            const int64_t cpu = subject.cpuNs() - cpuAtStart;
            const int64_t faults = pageFaults() - faultsAtStart;
            const int64_t resident = subject.residentBytes();
            clients.end();
            std::vector<int64_t> latencies;
            int64_t updates = 0, bytes = 0, pixels = 0, largestPixels = 0, longestGap = 0;
            for (const auto &c : clients.list) {
                latencies.insert(latencies.end(), c->latencies.begin(), c->latencies.end());
                updates += c->updates;
                bytes += c->bytes;
                pixels += c->pixels;
                largestPixels = std::max(largestPixels, c->largestPixels);
                longestGap = std::max(longestGap, c->longestGap);
            }
            const double serverCpu =
                double(cpu - (subject.inProcess ? presenterCpu + clients.cpu() : 0));
            state.counters["presents_per_s"] = double(presents) * 1e9 / double(elapsed);
            state.counters["p50_ms"] = double(percentile(latencies, 0.5)) / 1e6;
            state.counters["p95_ms"] = double(percentile(latencies, 0.95)) / 1e6;
            state.counters["p99_ms"] = double(percentile(latencies, 0.99)) / 1e6;
            state.counters["longest_gap_ms"] = double(longestGap) / 1e6;
            state.counters["cpu_ms_per_present"] = serverCpu / 1e6 / double(presents);
            state.counters["faults_per_present"] = subject.inProcess ? double(faults) / double(presents) : 0.0;
            state.counters["bytes_per_update"] = updates ? double(bytes) / double(updates) : 0.0;
            // Beside the region's 65536 pixels: a whole screen in any update shows here.
            state.counters["px_per_update"] = updates ? double(pixels) / double(updates) : 0.0;
            state.counters["largest_update_px"] = double(largestPixels);
            state.counters["updates_per_present"] = double(updates) / double(presents * clientCount);
            // Ours: the whole process (the picture and the machine's frames included); compare the
            // cases of 1 and 8 clients for what a client costs.
            state.counters["resident_mib"] = double(resident) / 1048576.0;
            state.counters["resident_growth_mib"] = double(resident - residentAtStart) / 1048576.0;
        });
    }
}

// The first present after a client connected and got its first picture: from the present to the
// update that shows it, once for each of a few connections one after another. Args: server.
void BM_FirstPresent(benchmark::State &state)
{
    for (auto _ : state) {
        withSubject(state, state.range(0), [&](Subject &subject) {
            std::vector<int64_t> latencies;
            // Each connection's present has a number of its own: the screen still shows the last one's.
            for (int64_t number = 1; number <= FirstPresentConnects; ++number) {
                PresentLog log{size_t(number)};
                Clients clients(1, subject.port, log);
                if (!clientsReady(clients, state))
                    return;
                const int64_t presented = steadyNs();
                subject.present(number);
                runEventsUntil([&] { return clients.allSawLastPresent(); }, 5000000000);
                clients.end();
                const int64_t seen = clients.list.front()->lastPresentSeen.load();
                if (seen == 0) {
                    state.SkipWithError("a first present did not arrive");
                    return;
                }
                latencies.push_back(seen - presented);
            }
            state.counters["first_p50_ms"] = double(percentile(latencies, 0.5)) / 1e6;
            state.counters["first_max_ms"] = double(*std::max_element(latencies.begin(), latencies.end())) / 1e6;
        });
    }
}

// Whole-screen updates one after another to one client that asks for the whole screen anew as soon as
// one arrived: wall time and server processor time per update, and for ours where the wall time went
// by the flight recorder (encoding, writing into the link, waiting for the send window, waiting for
// the client's next request, the writer waiting for the socket). Args: encoding, server.
void BM_FullFrame(benchmark::State &state)
{
    const ClientMode mode{int32_t(state.range(0)), true};
    for (auto _ : state) {
        withSubject(state, state.range(1), [&](Subject &subject) {
            PresentLog log{size_t(0)};
            std::unique_ptr<RecorderTally> tally;
            if (subject.inProcess)
                tally = std::make_unique<RecorderTally>();
            Clients clients(1, subject.port, log, mode);
            if (!clientsReady(clients, state))
                return;
            if (tally)
                tally->take();
            const int64_t stallAtStart = tally ? tally->last[FlightSpan::Unwritable] : 0;
            clients.measuring = true;
            const int64_t cpuAtStart = subject.cpuNs();
            const Client &client = *clients.list.front();
            runEventsUntil([&] { return client.timed.load() >= FullFrames; }, 60000000000);
            const int64_t cpu = subject.cpuNs() - cpuAtStart;
            clients.end();
            const int64_t updates = int64_t(client.updateTimes.size());
            if (updates == 0) {
                state.SkipWithError("no whole-screen update arrived");
                return;
            }
            int64_t wall = 0;
            for (int64_t t : client.updateTimes)
                wall += t;
            const double serverCpu = double(cpu - (subject.inProcess ? clients.cpu() : 0));
            state.counters["wall_ms_per_update"] = double(wall) / 1e6 / double(updates);
            state.counters["p95_wall_ms"] = double(percentile(client.updateTimes, 0.95)) / 1e6;
            state.counters["cpu_ms_per_update"] = serverCpu / 1e6 / double(updates);
            state.counters["bytes_per_update"] = double(client.bytes) / double(client.updates);
            if (!tally)
                return;
            tally->take();
            const double perUpdate = 1e6 * double(updates);
            state.counters["encode_ms"] = double(tally->wall[FlightSpan::Encode]) / perUpdate;
            state.counters["write_ms"] = double(tally->wall[FlightSpan::Write]) / perUpdate;
            state.counters["window_wait_ms"] = double(tally->values[FlightSpan::OnLink]) * 1e3 / perUpdate;
            state.counters["idle_wait_ms"] = double(tally->values[FlightSpan::OnScreen]) * 1e3 / perUpdate;
            state.counters["writer_stall_ms"] =
                double(tally->last[FlightSpan::Unwritable] - stallAtStart) * 1e3 / perUpdate;
        });
    }
}

// What a client costs the server: its resident memory with one client, and again once seven more
// clients got their first whole picture and a few presents. Ours is measured in this process, where
// the clients run too: they take the updates in without decoding them, through a 16 KiB receive buffer
// each, so that of the growth per client only that buffer and their threads' stacks are theirs.
// Args: server.
void BM_ClientMemory(benchmark::State &state)
{
    for (auto _ : state) {
        withSubject(state, state.range(0), [&](Subject &subject) {
            PresentLog log{size_t(20)};
            const ClientMode mode{ZrleEncoding, false, false};
            Clients first(1, subject.port, log, mode);
            if (!clientsReady(first, state))
                return;
            const auto settle = [&](int64_t from) {
                for (int64_t n = from; n < from + 10; ++n) {
                    subject.present(n);
                    runEventsFor(20000000);
                }
            };
            settle(1);
            const int64_t alone = subject.residentBytes();
            Clients more(AddedClients, subject.port, log, mode);
            if (!clientsReady(more, state))
                return;
            settle(11);
            const int64_t together = subject.residentBytes();
            state.counters["resident_one_client_mib"] = double(alone) / 1048576.0;
            state.counters["per_added_client_mib"] = double(together - alone) / 1048576.0 / AddedClients;
        });
    }
}

// The server with one client and a still screen: its processor time per second.
void BM_IdleServer(benchmark::State &state)
{
    for (auto _ : state) {
        withSubject(state, state.range(0), [&](Subject &subject) {
            PresentLog log(0);
            Clients clients(1, subject.port, log);
            if (!clientsReady(clients, state))
                return;
            runEventsFor(500000000);
            clients.measuring = true;
            const int64_t cpuAtStart = subject.cpuNs();
            const int64_t began = steadyNs();
            runEventsFor(3000000000);
            const int64_t cpu = subject.cpuNs() - cpuAtStart;
            const int64_t elapsed = steadyNs() - began;
            clients.end();
            const double serverCpu = double(cpu - (subject.inProcess ? clients.cpu() : 0));
            state.counters["cpu_ms_per_s"] = serverCpu / 1e6 / (double(elapsed) / 1e9);
        });
    }
}

// Each case on ours (server 0) and then on the reference (server 1), in the same run.
BENCHMARK(BM_PresentLoop)
    ->ArgNames({"clients", "interval_us", "server"})
    ->ArgsProduct({{1, 8}, {16000, 8000}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPresent)->ArgNames({"server"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrame)
    ->ArgNames({"encoding", "server"})
    ->ArgsProduct({{RawEncoding, HextileEncoding}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientMemory)->ArgNames({"server"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleServer)->ArgNames({"server"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
