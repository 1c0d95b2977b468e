// The present loop end to end, as users run it: the VymoraServer program, started as its own process on
// the simulated machine, captures its 1920x1200 monitor (the desktop-like frames of VY_BENCH_FRAMES,
// the first repeated over the screen) through Desktop Duplication and streams it to N ZRLE clients on
// loopback, while a 256x256 region of the monitor is repainted at a steady rate with the same region of
// the next frame (the frames scroll a page, so each present has a desktop's text and pictures to
// encode). Beside each case, in the same run and right after it, runs the same case on TigerVNC's Xvnc
// (the reference; skipped, saying why, when /usr/bin/Xvnc is absent): the same picture put there and
// repainted with the same pixels by a small X client. Each case reports the median, 95th and 99th
// percentile time from a present to the update that shows it (the present's number is written into
// the region's first pixel and read back out of the update), and each server's processor time per
// present and wake-ups per second (the context switches of its threads), and the sleeps of the threads
// that serve its clients, per second and per present and client (ours: the threads each client brings,
// its session and its socket's writer; Xvnc's: its whole process, whose one thread serves them all),
// all read the same way from the server's own process in /proc, with the machine's load average to
// read them against. Further cases: the private memory each client adds (1 to 32 clients), with a few
// presents and on a screen that stays still, an idle server with one client, the latency of the first
// present after a client connects, and whole-screen Raw, Hextile and ZRLE updates one after another.
// The program runs in a network namespace of its own.
#include "support/BenchFrames.h"
#include "support/BenchMachine.h"
#include "support/PrivateNetwork.h"
#include "support/ProcessFigures.h"
#include "support/ServerProcess.h"
#include "support/XvncReference.h"
#include "support/ZrleReader.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t Width = 1920;
constexpr int32_t Height = 1200;
constexpr int32_t RegionSide = 256;
constexpr int32_t RegionLeft = 832;
constexpr int32_t RegionTop = 472;
// The frames the region is repainted from, in turn.
constexpr int RegionFrames = 12;
constexpr int64_t RunNs = 5000000000;
// Presents before this one warm the pipeline up and are not counted.
constexpr int64_t WarmUpPresents = 10;
constexpr int32_t RawEncoding = 0;
constexpr int32_t HextileEncoding = 5;
constexpr int32_t ZrleEncoding = 16;
// Whole-screen updates timed one after another in each whole-screen case, after one not counted.
constexpr int64_t FullFrames = 20;
// A client keeps a buffer this large between updates, and drops a larger one.
constexpr size_t LargestKeptRect = size_t(1) << 20;
// A client's receive buffer: large reads, so that a reader of many small pieces does not time itself.
constexpr size_t ReceiveBytes = size_t(1) << 18;
// The receive buffer of a client that does not decode (the memory case).
constexpr size_t SkimReceiveBytes = size_t(16) << 10;
// The clients of the memory case: what each one past the first adds is the figure.
constexpr int MemoryClients = 32;
// How long the screen stays still in the idle memory case before the second look.
constexpr int64_t IdleMemoryNs = 10000000000;
// Connections made one after another in the first-present case.
constexpr int FirstPresentConnects = 5;

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

// Looks every 20 ms until done() or the ceiling: the servers run in processes of their own, so this
// thread only waits.
void waitUntil(const std::function<bool()> &done, int64_t ceilingNs)
{
    const int64_t until = steadyNs() + ceilingNs;
    while (!done() && steadyNs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void pause(int64_t ns)
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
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

private:
    void run(uint16_t port)
    {
        if (!connectTo(port) || !handshake() || !request(false)) {
            failed = true;
            ready = true;
            return;
        }
        int64_t lastMark = 0;
        int64_t lastArrival = 0;
        int64_t asked = steadyNs();
        while (!stop.load()) {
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

struct Clients {
    // The clients come one after another, each once the one before has its first picture: a server's
    // listening queue is not what is measured, and Xvnc leaves the latecomers of a crowd that connects
    // at once without an answer.
    Clients(int count, uint16_t port, const PresentLog &log, ClientMode mode = {})
    {
        for (int i = 0; i < count; ++i) {
            list.push_back(std::make_unique<Client>(port, log, stop, measuring, mode));
            waitUntil([&] { return list.back()->ready.load(); }, 60000000000);
        }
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
    // Stops every client; what they noted stays readable.
    void end()
    {
        if (stop.exchange(true))
            return;
        for (const auto &c : list)
            c->finish();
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
    waitUntil([&] { return clients.allReady(); }, 60000000000);
    if (clients.allReady() && !clients.anyFailed())
        return true;
    state.SkipWithError("a client did not get its first picture");
    return false;
}

// One present every interval, on deadlines that do not drift (a late one is not made up), each noted
// once it is done: ours once the machine holds it (it waits for the machine's lock, which the stand-in
// holds while it reads a frame, where a real desktop's present would not wait); the reference's once
// the X server has drawn it.
void presentAll(const std::function<void(int64_t)> &present, PresentLog &log, int64_t intervalNs)
{
    int64_t deadline = steadyNs();
    for (size_t n = 1; n < log.times.size(); ++n) {
        deadline += intervalNs;
        const int64_t wait = deadline - steadyNs();
        if (wait > 0)
            pause(wait);
        present(int64_t(n));
        log.times[n] = steadyNs();
    }
}

// The monitor's first picture, and the region's pixels in each of the first RegionFrames desktop
// frames, one after another (the frame repeated over the monitor, as the monitor's picture is).
struct Pictures {
    std::vector<uint8_t> start;
    std::vector<uint8_t> regions;
    size_t count = 0;
};

// Made once per process; null after skipping the case.
const Pictures *benchPictures(benchmark::State &state)
{
    static std::unique_ptr<Pictures> made;
    if (made)
        return made.get();
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, RegionFrames);
    if (!frames)
        return nullptr;
    auto pictures = std::make_unique<Pictures>();
    pictures->start = Bench::desktopPicture(frames->front(), Width, Height).pixels;
    const size_t rowBytes = size_t(RegionSide) * 4;
    for (const Image &frame : *frames) {
        const Image whole = Bench::desktopPicture(frame, Width, Height);
        for (int32_t y = 0; y < RegionSide; ++y) {
            const uint8_t *row = whole.row(RegionTop + y) + size_t(RegionLeft) * 4;
            pictures->regions.insert(pictures->regions.end(), row, row + rowBytes);
        }
    }
    pictures->count = frames->size();
    made = std::move(pictures);
    return made.get();
}

// One of the servers under test, in a process of its own: present repaints the region with the
// picture of the present's number and writes the number into its first pixel.
struct Subject {
    std::function<void(int64_t)> present;
    pid_t pid = -1;
    uint16_t port = 0;
    // Each client is served by threads of its own (ours: its session and its socket's writer), not by
    // threads shared by every client (Xvnc's one thread).
    bool clientThreads = false;
};

// The server's threads that serve no one client, read before any client connects: every thread of
// ours there by then (the event loop, the capture thread, the stand-in's watchers). None of Xvnc's: it
// serves every client on its one thread, so its whole process is what its clients cost it.
std::set<int> threadsServingNoClient(const Subject &subject)
{
    return subject.clientThreads ? Bench::liveThreads(subject.pid) : std::set<int>{};
}

// The simulated machine showing the desktop picture, and the VymoraServer program capturing it.
struct OurSubject {
    explicit OurSubject(const Pictures &pictures)
        : pictures(pictures), picture(pictures.start), machine(Width, Height, picture), port(freeLoopbackPort()),
          server(VYMORA_SERVER_PATH, {"-p", std::to_string(port)})
    {
        started = server.pid() > 0 && server.waitForLine("started server");
        subject.present = [this](int64_t n) {
            paintRegion(n);
            machine.present(picture, {{RegionLeft, RegionTop, RegionLeft + RegionSide, RegionTop + RegionSide}}, {});
        };
        subject.pid = server.pid();
        subject.port = port;
        subject.clientThreads = true;
    }

    // The region's picture number n modulo their count, n in its first pixel (blue, green, red).
    void paintRegion(int64_t n)
    {
        const size_t rowBytes = size_t(RegionSide) * 4;
        const uint8_t *from = pictures.regions.data() + size_t(n) % pictures.count * rowBytes * RegionSide;
        for (int32_t y = 0; y < RegionSide; ++y, from += rowBytes)
            std::memcpy(picture.data() + (size_t(RegionTop + y) * Width + RegionLeft) * 4, from, rowBytes);
        uint8_t *first = picture.data() + (size_t(RegionTop) * Width + RegionLeft) * 4;
        first[0] = uint8_t(n);
        first[1] = uint8_t(n >> 8);
        first[2] = uint8_t(n >> 16);
    }

    const Pictures &pictures;
    std::vector<uint8_t> picture;
    Bench::BenchMachine machine;
    uint16_t port;
    Bench::ServerProcess server;
    bool started = false;
    Subject subject;
};

struct ReferenceSubject {
    explicit ReferenceSubject(const Pictures &pictures)
        : xvnc(freeLoopbackPort(), pictures.start, Width, Height, RegionLeft, RegionTop, RegionSide, pictures.regions)
    {
        subject.present = [this](int64_t n) { xvnc.present(n); };
        subject.pid = xvnc.pid();
        subject.port = xvnc.port();
    }
    Bench::XvncReference xvnc;
    Subject subject;
};

// Runs body with our server or the reference (argument 0 or 1), or skips the case saying why not.
void withSubject(benchmark::State &state, int64_t which, const std::function<void(Subject &)> &body)
{
    const Pictures *pictures = benchPictures(state);
    if (!pictures)
        return;
    if (which == 0) {
        OurSubject ours(*pictures);
        if (!ours.started) {
            state.SkipWithError("the server did not start");
            return;
        }
        body(ours.subject);
        return;
    }
    ReferenceSubject reference(*pictures);
    if (!reference.xvnc.missing().empty()) {
        state.SkipWithError(("reference skipped: " + reference.xvnc.missing()).c_str());
        return;
    }
    body(reference.subject);
}

// Processor time and wake-ups of a server process over a span, per present and per second; and the
// sleeps of the threads that serve its clients (threadsServingNoClient), per second and per present
// and client.
struct ProcessSpan {
    ProcessSpan(pid_t pid, std::set<int> sharedThreads)
        : pid(pid), sharedThreads(std::move(sharedThreads)), cpu(Bench::processCpuNs(pid)),
          switches(Bench::processSwitches(pid)), sleeps(Bench::processSleeps(pid)),
          sessionSleeps(Bench::sleepsOfThreadsBut(pid, this->sharedThreads)), began(steadyNs())
    {
    }
    void report(benchmark::State &state, int64_t presents, int clients) const
    {
        const double seconds = double(steadyNs() - began) / 1e9;
        const double cpuNs = double(Bench::processCpuNs(pid) - cpu);
        const double slept = double(Bench::sleepsOfThreadsBut(pid, sharedThreads) - sessionSleeps);
        if (presents > 0) {
            state.counters["cpu_ms_per_present"] = cpuNs / 1e6 / double(presents);
            state.counters["session_sleeps_per_client_present"] = slept / double(presents * clients);
        }
        state.counters["cpu_ms_per_s"] = cpuNs / 1e6 / seconds;
        state.counters["wakeups_per_s"] = double(Bench::processSwitches(pid) - switches) / seconds;
        // Of which the threads' own sleeps: the wake-ups a busy machine's preemptions do not add to.
        state.counters["sleeps_per_s"] = double(Bench::processSleeps(pid) - sleeps) / seconds;
        state.counters["session_sleeps_per_s"] = slept / seconds;
        state.counters["load_average"] = Bench::loadAverage();
    }
    pid_t pid;
    std::set<int> sharedThreads;
    int64_t cpu;
    int64_t switches;
    int64_t sleeps;
    int64_t sessionSleeps;
    int64_t began;
};

// Args: server (0 ours, 1 the reference), clients, microseconds between presents. Each case of ours
// is followed by the same case on the reference (the first argument varies fastest), so the two meet
// the same load on the machine.
void BM_PresentLoop(benchmark::State &state)
{
    const int clientCount = int(state.range(1));
    const int64_t intervalNs = state.range(2) * 1000;
    const int64_t presents = RunNs / intervalNs;
    for (auto _ : state) {
        withSubject(state, state.range(0), [&](Subject &subject) {
            PresentLog log{size_t(presents)};
            std::set<int> sharedThreads = threadsServingNoClient(subject);
            Clients clients(clientCount, subject.port, log);
            if (!clientsReady(clients, state))
                return;
            clients.measuring = true;
            const ProcessSpan span(subject.pid, std::move(sharedThreads));
            presentAll(subject.present, log, intervalNs);
            const int64_t elapsed = steadyNs() - span.began;
            // The updates of the last presents.
            pause(200000000);
            span.report(state, presents, clientCount);
            clients.end();
            std::vector<int64_t> latencies;
            int64_t updates = 0, bytes = 0, pixels = 0, longestGap = 0;
            for (const auto &c : clients.list) {
                latencies.insert(latencies.end(), c->latencies.begin(), c->latencies.end());
                updates += c->updates;
                bytes += c->bytes;
                pixels += c->pixels;
                longestGap = std::max(longestGap, c->longestGap);
            }
            state.counters["presents_per_s"] = double(presents) * 1e9 / double(elapsed);
            state.counters["p50_ms"] = double(percentile(latencies, 0.5)) / 1e6;
            state.counters["p95_ms"] = double(percentile(latencies, 0.95)) / 1e6;
            state.counters["p99_ms"] = double(percentile(latencies, 0.99)) / 1e6;
            state.counters["longest_gap_ms"] = double(longestGap) / 1e6;
            state.counters["bytes_per_update"] = updates ? double(bytes) / double(updates) : 0.0;
            // Beside the region's 65536 pixels: a whole screen in any update shows here.
            state.counters["px_per_update"] = updates ? double(pixels) / double(updates) : 0.0;
            state.counters["updates_per_present"] = double(updates) / double(presents * clientCount);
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
                waitUntil([&] { return clients.allSawLastPresent(); }, 5000000000);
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
// one arrived: wall time and server processor time per update. Args: server, encoding.
void BM_FullFrame(benchmark::State &state)
{
    const ClientMode mode{int32_t(state.range(1)), true};
    for (auto _ : state) {
        withSubject(state, state.range(0), [&](Subject &subject) {
            PresentLog log{size_t(0)};
            Clients clients(1, subject.port, log, mode);
            if (!clientsReady(clients, state))
                return;
            clients.measuring = true;
            const int64_t cpuAtStart = Bench::processCpuNs(subject.pid);
            const Client &client = *clients.list.front();
            waitUntil([&] { return client.timed.load() >= FullFrames; }, 60000000000);
            const int64_t cpu = Bench::processCpuNs(subject.pid) - cpuAtStart;
            clients.end();
            const int64_t updates = int64_t(client.updateTimes.size());
            if (updates == 0) {
                state.SkipWithError("no whole-screen update arrived");
                return;
            }
            int64_t wall = 0;
            for (int64_t t : client.updateTimes)
                wall += t;
            state.counters["wall_ms_per_update"] = double(wall) / 1e6 / double(updates);
            state.counters["p95_wall_ms"] = double(percentile(client.updateTimes, 0.95)) / 1e6;
            state.counters["cpu_ms_per_update"] = double(cpu) / 1e6 / double(updates);
            state.counters["bytes_per_update"] = double(client.bytes) / double(client.updates);
        });
    }
}

// Clients that take the updates in without decoding them (no decoder, picture or large buffer of
// their own), connected one after another, each once the one before got its first whole picture, as
// people connect.
class SkimmingClients {
public:
    SkimmingClients(uint16_t port, const PresentLog &log) : port(port), log(log) {}

    // False, with the case skipped, when a client did not get its first picture.
    bool connectUpTo(int count, benchmark::State &state)
    {
        const ClientMode mode{ZrleEncoding, false, false};
        while (int(list.size()) < count) {
            list.push_back(std::make_unique<Clients>(1, port, log, mode));
            if (!clientsReady(*list.back(), state))
                return false;
        }
        return true;
    }

private:
    uint16_t port;
    const PresentLog &log;
    std::vector<std::unique_ptr<Clients>> list;
};

double mebibytes(int64_t bytes)
{
    return double(bytes) / 1048576.0;
}

// What a client costs the server in memory it writes and shares with no one: the server's private
// memory with one client, with 16 and with 32, each once the clients got their first whole picture and
// a few presents more went to all of them; the figures are the growth per added client from 1 to 32,
// and from 16 to 32. Args: server.
void BM_ClientMemory(benchmark::State &state)
{
    for (auto _ : state) {
        withSubject(state, state.range(0), [&](Subject &subject) {
            PresentLog log{size_t(30)};
            SkimmingClients clients(subject.port, log);
            int64_t number = 1;
            const auto settle = [&] {
                for (const int64_t last = number + 10; number < last; ++number) {
                    subject.present(number);
                    pause(20000000);
                }
                pause(200000000);
                return Bench::processPrivateBytes(subject.pid);
            };
            if (!clients.connectUpTo(1, state))
                return;
            const int64_t alone = settle();
            if (!clients.connectUpTo(MemoryClients / 2, state))
                return;
            const int64_t atHalf = settle();
            if (!clients.connectUpTo(MemoryClients, state))
                return;
            const int64_t together = settle();
            state.counters["private_one_client_mib"] = mebibytes(alone);
            state.counters["private_clients_mib"] = mebibytes(together);
            state.counters["per_added_client_mib"] = mebibytes(together - alone) / (MemoryClients - 1);
            state.counters["per_added_client_16_32_mib"] = mebibytes(together - atHalf) / (MemoryClients / 2);
        });
    }
}

// The same on a screen that never changes: all a client ever gets is its first whole picture of the
// desktop, and whatever the server needed to send it should not stay with the client. The server's
// private memory with one client and with 32, each right after the last client got its picture and
// again after the screen stayed still for a while; the figures are the growth per added client from 1
// to 32 at each of the two moments. Args: server.
void BM_IdleClientMemory(benchmark::State &state)
{
    for (auto _ : state) {
        withSubject(state, state.range(0), [&](Subject &subject) {
            PresentLog log{size_t(0)};
            SkimmingClients clients(subject.port, log);
            struct Moments {
                int64_t connected = 0;
                int64_t idle = 0;
            };
            const auto measure = [&](int count, Moments &moments) {
                if (!clients.connectUpTo(count, state))
                    return false;
                moments.connected = Bench::processPrivateBytes(subject.pid);
                pause(IdleMemoryNs);
                moments.idle = Bench::processPrivateBytes(subject.pid);
                return true;
            };
            Moments alone, together;
            if (!measure(1, alone) || !measure(MemoryClients, together))
                return;
            state.counters["private_one_client_connected_mib"] = mebibytes(alone.connected);
            state.counters["private_one_client_idle_mib"] = mebibytes(alone.idle);
            state.counters["private_clients_connected_mib"] = mebibytes(together.connected);
            state.counters["private_clients_idle_mib"] = mebibytes(together.idle);
            state.counters["per_added_client_connected_mib"] =
                mebibytes(together.connected - alone.connected) / (MemoryClients - 1);
            state.counters["per_added_client_idle_mib"] = mebibytes(together.idle - alone.idle) / (MemoryClients - 1);
            state.counters["load_average"] = Bench::loadAverage();
        });
    }
}

// The server with one client and a still screen: its processor time and wake-ups per second.
void BM_IdleServer(benchmark::State &state)
{
    for (auto _ : state) {
        withSubject(state, state.range(0), [&](Subject &subject) {
            PresentLog log(0);
            std::set<int> sharedThreads = threadsServingNoClient(subject);
            Clients clients(1, subject.port, log);
            if (!clientsReady(clients, state))
                return;
            pause(500000000);
            const ProcessSpan span(subject.pid, std::move(sharedThreads));
            pause(3000000000);
            span.report(state, 0, 1);
            clients.end();
        });
    }
}

// Each case on ours (server 0) and then on the reference (server 1), in the same run.
BENCHMARK(BM_PresentLoop)
    ->ArgNames({"server", "clients", "interval_us"})
    ->ArgsProduct({{0, 1}, {1, 8, 32}, {33333, 16000}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientMemory)->ArgNames({"server"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleClientMemory)
    ->ArgNames({"server"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleServer)->ArgNames({"server"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPresent)->ArgNames({"server"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrame)
    ->ArgNames({"server", "encoding"})
    ->ArgsProduct({{0, 1}, {RawEncoding, HextileEncoding, ZrleEncoding}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!Bench::enterPrivateNetwork(argc, argv))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
