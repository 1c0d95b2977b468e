// Wake-ups of an idle server: the real VymoraServer program on the simulated machine (one 1920x1200
// monitor showing a still picture, captured through Desktop Duplication) with 0, 1 or 8 loopback
// clients past their first picture and waiting for changes, beside Xvnc (Debian's TigerVNC server)
// serving a desktop of the same size to the same clients. Over 10 s each reports its context switches
// (voluntary and not, from /proc/<pid>/task/*/status) and its processor time (from each thread's
// schedstat) per second, in all and per thread name, and per client: what the clients add to the
// program's figures without any (the same program measured alone in the same run) divided by their
// number. The machine's load average, which the figures must be read against, comes with them. The
// program runs in a network namespace of its own. VY_BENCH_SERVER names another build's program to
// measure in its place.
#include "support/BenchMachine.h"
#include "support/PrivateNetwork.h"
#include "support/ProcessFigures.h"
#include "support/ServerProcess.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t Width = 1920;
constexpr int32_t Height = 1200;
constexpr auto Settle = std::chrono::seconds(2);
constexpr auto Span = std::chrono::seconds(10);
constexpr auto StartLimit = std::chrono::seconds(60);
constexpr uint16_t ServerPort = 5961;
constexpr uint16_t XvncPort = 5962;
constexpr int XvncDisplay = 62;

bool readAll(int fd, void *data, size_t size)
{
    auto *at = static_cast<uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, at, size, 0);
        if (n <= 0)
            return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void *data, size_t size)
{
    return send(fd, data, size, MSG_NOSIGNAL) == ssize_t(size);
}

uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A viewer as a still desktop sees one: RFB 3.8 without security, 32-bit pixels, Raw only; it takes
// the first whole picture, then keeps one incremental request outstanding, as viewers do.
class IdleViewer {
public:
    ~IdleViewer()
    {
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
    }

    bool connectTo(uint16_t port)
    {
        const auto deadline = std::chrono::steady_clock::now() + StartLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                return handshake() && firstPicture();
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // From here on every update is read and answered by another incremental request.
    void keepListening()
    {
        reader_ = std::thread([this] {
            while (readMessage() && request(true)) {}
        });
    }

private:
    bool handshake()
    {
        uint8_t version[12];
        uint8_t count = 0;
        if (!readAll(fd_, version, 12) || !writeAll(fd_, "RFB 003.008\n", 12) || !readAll(fd_, &count, 1) || !count)
            return false;
        std::vector<uint8_t> types(count);
        const uint8_t none = 1, shared = 1;
        uint8_t result[4];
        if (!readAll(fd_, types.data(), count) || !writeAll(fd_, &none, 1) || !readAll(fd_, result, 4) || be32(result))
            return false;
        uint8_t init[24];
        if (!writeAll(fd_, &shared, 1) || !readAll(fd_, init, 24))
            return false;
        width_ = be16(init);
        height_ = be16(init + 2);
        std::vector<uint8_t> name(be32(init + 20));
        if (!readAll(fd_, name.data(), name.size()))
            return false;
        const uint8_t format[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
        const uint8_t encodings[8] = {2, 0, 0, 1, 0, 0, 0, 0};
        return writeAll(fd_, format, sizeof format) && writeAll(fd_, encodings, sizeof encodings);
    }

    bool request(bool incremental)
    {
        const uint8_t message[10] = {3,
                                     uint8_t(incremental),
                                     0,
                                     0,
                                     0,
                                     0,
                                     uint8_t(width_ >> 8),
                                     uint8_t(width_),
                                     uint8_t(height_ >> 8),
                                     uint8_t(height_)};
        return writeAll(fd_, message, sizeof message);
    }

    bool firstPicture()
    {
        int64_t area = 0;
        while (area < int64_t(width_) * height_) {
            if (!request(area > 0))
                return false;
            int64_t got = 0;
            if (!readUpdate(got))
                return false;
            area += got;
        }
        return request(true);
    }

    bool readMessage()
    {
        uint8_t type = 0;
        if (!readAll(fd_, &type, 1))
            return false;
        int64_t area = 0;
        if (type == 0)
            return readUpdate(area, false);
        if (type == 2)
            return true;
        uint8_t header[7];
        if (type != 3 || !readAll(fd_, header, 7))
            return false;
        std::vector<uint8_t> text(be32(header + 3));
        return readAll(fd_, text.data(), text.size());
    }

    // The update's pixel area in area; the message type is read unless typeRead.
    bool readUpdate(int64_t &area, bool readType = true)
    {
        uint8_t header[4];
        if (readType ? !readAll(fd_, header, 4) || header[0] != 0 : !readAll(fd_, header + 1, 3))
            return false;
        std::vector<uint8_t> pixels;
        for (uint16_t i = 0, n = be16(header + 2); i < n; ++i) {
            uint8_t rect[12];
            if (!readAll(fd_, rect, 12) || be32(rect + 8) != 0)
                return false;
            const size_t w = be16(rect + 4), h = be16(rect + 6);
            pixels.resize(w * h * 4);
            if (!readAll(fd_, pixels.data(), pixels.size()))
                return false;
            area += int64_t(w * h);
        }
        return true;
    }

    int fd_ = -1;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    std::thread reader_;
};

// A still picture with some structure, as a desktop has.
std::vector<uint8_t> stillPicture()
{
    std::vector<uint8_t> picture(size_t(Width) * size_t(Height) * 4);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
            uint8_t *p = &picture[(size_t(y) * size_t(Width) + size_t(x)) * 4];
            p[0] = uint8_t(x * 7 ^ y * 13);
            p[1] = uint8_t(x + y);
            p[2] = uint8_t(y / 5);
            p[3] = 255;
        }
    return picture;
}

struct Rates {
    double wakeups = 0;
    double cpuMsPerS = 0;
};

// The figures of the program alone, kept for the runs with clients that follow it.
std::map<std::string, Rates> &alone()
{
    static std::map<std::string, Rates> figures;
    return figures;
}

// Waits Settle, then counts Span: the wake-ups and processor time per second in all, per thread name
// and, against the same program measured without clients, per client.
void measure(benchmark::State &state, pid_t pid, const std::string &program, int clients)
{
    std::this_thread::sleep_for(Settle);
    const auto before = Bench::threadFigures(pid);
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(Span);
    const auto after = Bench::threadFigures(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(seconds);
    std::map<std::string, Rates> byName;
    Rates total;
    for (const auto &[tid, now] : after) {
        const auto then = before.find(tid);
        const bool old = then != before.end();
        const double switches = double(now.switches - (old ? then->second.switches : 0)) / seconds;
        const double cpuMs = double(now.cpuNs - (old ? then->second.cpuNs : 0)) / 1e6 / seconds;
        byName[now.name].wakeups += switches;
        byName[now.name].cpuMsPerS += cpuMs;
        total.wakeups += switches;
        total.cpuMsPerS += cpuMs;
    }
    state.counters["wakeups_per_s"] = total.wakeups;
    state.counters["cpu_ms_per_s"] = total.cpuMsPerS;
    for (const auto &[name, rates] : byName) {
        state.counters["thread_" + name] = rates.wakeups;
        state.counters["cpu_ms_" + name] = rates.cpuMsPerS;
    }
    if (clients == 0)
        alone()[program] = total;
    const auto base = alone().find(program);
    if (clients > 0 && base != alone().end()) {
        state.counters["wakeups_per_client_s"] = (total.wakeups - base->second.wakeups) / clients;
        state.counters["cpu_ms_per_client_s"] = (total.cpuMsPerS - base->second.cpuMsPerS) / clients;
    }
    state.counters["load_average"] = Bench::loadAverage();
}

// Connects count idle viewers, each past its first picture and listening; false when one did not.
bool connectViewers(std::vector<std::unique_ptr<IdleViewer>> &viewers, int count, uint16_t port)
{
    for (int i = 0; i < count; ++i) {
        viewers.push_back(std::make_unique<IdleViewer>());
        if (!viewers.back()->connectTo(port))
            return false;
    }
    for (auto &viewer : viewers)
        viewer->keepListening();
    return true;
}

// The program measured: this build's, or another build's named by VY_BENCH_SERVER (to set two
// builds side by side).
std::string serverPath()
{
    const char *other = std::getenv("VY_BENCH_SERVER");
    return other && *other ? other : VYMORA_SERVER_PATH;
}

void BM_IdleServer(benchmark::State &state)
{
    const int clients = int(state.range(0));
    for (auto _ : state) {
        Bench::BenchMachine machine(Width, Height, stillPicture());
        Bench::ServerProcess server(serverPath(), {"-p", std::to_string(ServerPort)});
        std::vector<std::unique_ptr<IdleViewer>> viewers;
        if (server.pid() <= 0 || !server.waitForLine("started server")
            || !connectViewers(viewers, clients, ServerPort)) {
            state.SkipWithError("the server did not start or serve its first picture");
            return;
        }
        measure(state, server.pid(), "server", clients);
    }
}

// The reference: Debian's TigerVNC server with the same clients on a still desktop of the same size.
void BM_IdleXvnc(benchmark::State &state)
{
    const int clients = int(state.range(0));
    for (auto _ : state) {
        const std::string display = ":" + std::to_string(XvncDisplay);
        Bench::ServerProcess xvnc("/usr/bin/Xvnc",
                                  {display, "-geometry", std::to_string(Width) + "x" + std::to_string(Height), "-depth",
                                   "24", "-rfbport", std::to_string(XvncPort), "-SecurityTypes", "None", "-nolisten",
                                   "tcp"});
        std::vector<std::unique_ptr<IdleViewer>> viewers;
        if (xvnc.pid() <= 0 || !connectViewers(viewers, std::max(clients, 1), XvncPort)) {
            state.SkipWithError("Xvnc did not start or serve its first picture");
            return;
        }
        // Without clients Xvnc is measured once it has served one, which then leaves.
        if (clients == 0)
            viewers.clear();
        measure(state, xvnc.pid(), "xvnc", clients);
    }
}

} // namespace

BENCHMARK(BM_IdleServer)->Arg(0)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleXvnc)->Arg(0)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (!Bench::enterPrivateNetwork(argc, argv))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
