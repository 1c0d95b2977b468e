// A client's text onto the PC clipboard: WinClip::setText of an 8 MiB text of short lines (line ends,
// UTF-16, the global block and the simulated clipboard's own write), beside one memcpy of 8 MiB in
// the same run. The stop behind eight such texts, which is what a SIGTERM waits for. And the memory
// forty sessions' 1 MiB texts take while they convert at once, beside the texts' own size.
//
// And the whole road of one client's 8 MiB text, as the server runs it: a session reads the
// ClientCutText off a loopback socket, hands it to the server's clipboard writer, which writes it
// through WinClip onto the simulated clipboard. Timed is the server's processor time (the process's,
// less the benchmark thread's, which sends the text and waits for the clipboard), for texts of ASCII,
// of 'e' with an acute accent, of 0xFF bytes and of NUL bytes, in both dialects (0: ISO-8859-1, as
// standard clients send; 1: UTF-8, the own client protocol). Beside it, the reference: one plain
// conversion of the same bytes into UTF-16, into a buffer made beforehand (MultiByteToWideChar for
// UTF-8; for ISO-8859-1, each byte widened to its unit). And the part of the road that on Windows is
// the system's, here the stand-in's: the clipboard taking the text's block.
#include "server/base/ServerConfig.h"
#include "server/core/link/TcpLink.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Server.h"
#include "server/core/session/Session.h"
#include "server/platform/windows/WinClip.h"

#include "support/BenchMachine.h"

#include <benchmark/benchmark.h>

#include <winapi.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr size_t TextBytes = size_t(8) << 20;
constexpr size_t SessionTextBytes = size_t(1) << 20;
constexpr int Sessions = 40;

std::string clientText(size_t bytes = TextBytes)
{
    std::string text;
    text.reserve(bytes);
    for (int n = 0; text.size() + 40 < bytes; ++n)
        text += "frame " + std::to_string(n) + " encode 3.2 ms send 1.1 ms\n";
    text.resize(bytes, 'x');
    return text;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
double statusKiB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stod(line.substr(field.size() + 1));
    return 0;
}

// Starts the resident peak (VmHWM) over from the resident size now.
void resetResidentPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_TextMemcpy(benchmark::State &state)
{
    const std::string text = clientText();
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(&copy[0], text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TextBytes));
}

void BM_ClipSetText(benchmark::State &state)
{
    Bench::BenchMachine machine(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0));
    WinClip clip;
    // A write waits for the monitor's window: the clipboard takes no text from an opening without one.
    clip.start();
    const std::string text = clientText();
    for (auto _ : state)
        benchmark::DoNotOptimize(clip.setText(text, SysClip::Encoding::Utf8));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TextBytes));
}

// Eight sessions hand in their texts at once and the stop follows at once: the time from stop() until
// every caller has returned, at most one write and the conversions under way.
void BM_ClipStopBehindEightTexts(benchmark::State &state)
{
    Bench::BenchMachine machine(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0));
    const std::string text = clientText();
    for (auto _ : state) {
        WinClip clip;
        clip.start();
        std::vector<std::thread> sessions;
        for (int n = 0; n < 8; ++n)
            sessions.emplace_back([&] { clip.setText(text, SysClip::Encoding::Utf8); });
        const auto stopAt = std::chrono::steady_clock::now();
        clip.stop();
        for (std::thread &session : sessions)
            session.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count());
    }
}

// The growth of the resident peak while forty sessions hand in their texts at once, in MiB per text,
// beside the text's own 1 MiB: what each session's conversions hold on top of the text it was given.
void BM_ClipFortyTextsPeakMemory(benchmark::State &state)
{
    Bench::BenchMachine machine(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0));
    const std::string text = clientText(SessionTextBytes);
    WinClip clip;
    clip.start();
    clip.setText(text, SysClip::Encoding::Utf8);
    double worstKiB = 0;
    for (auto _ : state) {
        resetResidentPeak();
        const double before = statusKiB("VmRSS");
        std::vector<std::thread> sessions;
        for (int n = 0; n < Sessions; ++n)
            sessions.emplace_back([&] { clip.setText(text, SysClip::Encoding::Utf8); });
        for (std::thread &session : sessions)
            session.join();
        worstKiB = std::max(worstKiB, statusKiB("VmHWM") - before);
    }
    state.counters["text_MiB"] = double(SessionTextBytes) / double(1 << 20);
    state.counters["peak_MiB_per_text"] = worstKiB / 1024.0 / Sessions;
}

// ---- The whole road of a client's text ----

enum TextKind { Ascii, Accented, Byte0xFF, Nul };

// The largest text a ClientCutText may carry: with its header, 8 MiB.
constexpr size_t RoadBytes = TextBytes - 8;

// 8 MiB of one kind of text in the dialect's bytes; variant changes the last character, so that
// consecutive texts differ and none is taken for the one the client sent before.
std::string kindText(int kind, bool utf8, int variant)
{
    std::string text;
    switch (kind) {
    case Ascii:
        text.assign(RoadBytes, 'a');
        text.back() = char('a' + variant);
        break;
    case Accented:
        if (!utf8) {
            text.assign(RoadBytes, char(0xE9));
            text.back() = char(0xE9 - variant);
            break;
        }
        for (size_t i = 0; i < RoadBytes / 2; ++i)
            text += "\xc3\xa9";
        text.back() = char(0xA9 - variant);
        break;
    case Byte0xFF:
        text.assign(RoadBytes, char(0xFF));
        text.back() = char(0xFF - variant);
        break;
    default:
        text.assign(RoadBytes, '\0');
        text.back() = char(variant);
        break;
    }
    return text;
}

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "clipboard_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

bool sendAll(QTcpSocket &socket, const char *data, size_t n)
{
    if (socket.write(data, qint64(n)) != qint64(n))
        return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(30000))
            return false;
    }
    return true;
}

bool recvExact(QTcpSocket &socket, qint64 n)
{
    while (socket.bytesAvailable() < n) {
        if (!socket.waitForReadyRead(30000))
            return false;
    }
    socket.read(n);
    return true;
}

void putU32(std::string &out, uint32_t v, bool littleEndian)
{
    for (int i = 0; i < 4; ++i)
        out += char(v >> (8 * (littleEndian ? i : 3 - i)));
}

// A server with the platform's clipboard backend on the simulated machine, and one client past its
// setup on a loopback socket, its session on its own thread.
class TextRoad {
public:
    explicit TextRoad(bool utf8) : utf8(utf8)
    {
        app();
        saved = serverConfig();
        serverConfig().ownProtocol = utf8;
        serverConfig().clipboardSync = true;
        server = std::make_unique<Server>(0);
        server->attachClipboard(std::make_unique<WinClip>());
        listener.listen(QHostAddress::LocalHost, 0);
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        if (!client.waitForConnected(5000) || !listener.waitForNewConnection(5000))
            return;
        auto *link = new TcpLink(listener.nextPendingConnection());
        protocol = new RfbProtocol(link, server.get(), nullptr);
        session = std::make_unique<Session>(protocol);
        link->moveToThread(session.get());
        session->start();
        ready = setUp();
    }
    ~TextRoad()
    {
        client.abort();
        if (session) {
            session->requestStop();
            session->wait();
        }
        session.reset();
        delete protocol;
        server.reset();
        serverConfig() = saved;
    }

    // Sends the text and returns once the clipboard has changed; false when it does not in time.
    bool copy(const std::string &text)
    {
        const DWORD before = GetClipboardSequenceNumber();
        std::string message("\x06\0\0\0", 4);
        putU32(message, uint32_t(text.size()), utf8);
        if (!sendAll(client, message.data(), message.size()) || !sendAll(client, text.data(), text.size()))
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (GetClipboardSequenceNumber() == before) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool ready = false;

private:
    // Version, security None, ClientInit, ServerInit, then SetEncodings (Raw) and a request.
    bool setUp()
    {
        if (!recvExact(client, 12) || !sendAll(client, "RFB 003.008\n", 12) || !recvExact(client, 2) ||
            !sendAll(client, "\x01", 1) || !recvExact(client, 4) || !sendAll(client, "\x01", 1) ||
            !recvExact(client, 30))
            return false;
        std::string setup("\x02\0", 2);
        setup += utf8 ? std::string("\x01\0", 2) : std::string("\0\x01", 2);
        putU32(setup, 0, utf8);
        setup += std::string("\x03\x01\0\0\0\0\0\0\0\0", 10);
        setup[setup.size() - 3] = 1;
        setup[setup.size() - 1] = 1;
        return sendAll(client, setup.data(), setup.size());
    }

    bool utf8;
    ServerConfig saved;
    std::unique_ptr<Server> server;
    QTcpServer listener;
    QTcpSocket client;
    RfbProtocol *protocol = nullptr;
    std::unique_ptr<Session> session;
};

// The server's processor time for one text: the process's, less this thread's, which sends the text
// and waits for the clipboard. Negative when the text did not reach the clipboard.
double serverCpuOfCopy(TextRoad &road, const std::string &text)
{
    const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double mine = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (!road.copy(text))
        return -1;
    return (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mine);
}

// Two texts go before the timed ones: from the third on, a text finds the buffers that the texts
// before it leave behind (the one it is read into, the clipboard's block) already made, as every
// later text of a server does. The first text's time, which makes them all, is the counter first_ms.
void BM_ClientTextRoadCpu(benchmark::State &state)
{
    Bench::BenchMachine machine(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0));
    const bool utf8 = state.range(1) != 0;
    const std::string texts[2] = {kindText(int(state.range(0)), utf8, 0), kindText(int(state.range(0)), utf8, 1)};
    TextRoad road(utf8);
    if (!road.ready) {
        state.SkipWithError("the client did not get past its setup");
        return;
    }
    const double first = serverCpuOfCopy(road, texts[1]);
    if (first < 0 || serverCpuOfCopy(road, texts[0]) < 0) {
        state.SkipWithError("the text did not reach the clipboard");
        return;
    }
    state.counters["first_ms"] = first * 1e3;
    int variant = 1;
    for (auto _ : state) {
        const double server = serverCpuOfCopy(road, texts[variant]);
        variant ^= 1;
        if (server < 0) {
            state.SkipWithError("the text did not reach the clipboard");
            return;
        }
        state.SetIterationTime(server);
    }
}

// ISO-8859-1 bytes are their own code points: one unit each. Read as UTF-8 instead, bytes beyond ASCII
// would take the decoder's slow road to replacement characters, a reference the road need not meet.
int plainConversion(const std::string &text, bool utf8, WCHAR *wide, int room)
{
    if (utf8)
        return MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide, room);
    std::transform(text.begin(), text.end(), wide, [](char c) { return WCHAR(static_cast<unsigned char>(c)); });
    return int(text.size());
}

void BM_PlainConversionCpu(benchmark::State &state)
{
    const bool utf8 = state.range(1) != 0;
    const std::string text = kindText(int(state.range(0)), utf8, 0);
    std::vector<WCHAR> wide(text.size() + 1);
    for (auto _ : state) {
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        benchmark::DoNotOptimize(plainConversion(text, utf8, wide.data(), int(wide.size())));
        benchmark::ClobberMemory();
        state.SetIterationTime(cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start);
    }
}

// The part of the road that on Windows is the system's: the clipboard taking the text's block
// (opening, emptying, the data, closing). Here the stand-in does it on the server's writer thread,
// writing the text into the simulated machine's files, and the road's time includes it. The block is
// made beforehand, as the road makes it (up to the first 0, which ends the clipboard's text), from the
// second write on, as the road's timed texts find the block of the text before them.
void BM_StandInClipboardWriteCpu(benchmark::State &state)
{
    Bench::BenchMachine machine(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0));
    const bool utf8 = state.range(1) != 0;
    const std::string text = kindText(int(state.range(0)), utf8, 0);
    const std::string shown = text.substr(0, text.find('\0'));
    std::vector<WCHAR> wide(shown.size() + 1);
    const size_t units = shown.empty() ? 0 : size_t(plainConversion(shown, utf8, wide.data(), int(wide.size())));
    const HWND window = CreateWindowExW(0, VY_W("STATIC"), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    const auto write = [&] {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (units + 1) * sizeof(WCHAR));
        auto *target = static_cast<WCHAR *>(GlobalLock(block));
        std::memcpy(target, wide.data(), units * sizeof(WCHAR));
        target[units] = 0;
        GlobalUnlock(block);
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool written = OpenClipboard(window) && EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, block);
        CloseClipboard();
        if (!written)
            GlobalFree(block);
        return written ? cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start : -1;
    };
    if (write() < 0) {
        state.SkipWithError("the stand-in refused the text");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(std::max(write(), 0.0));
    DestroyWindow(window);
}

void textKinds(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"kind", "utf8"});
    for (int utf8 = 0; utf8 < 2; ++utf8)
        for (int kind = Ascii; kind <= Nul; ++kind)
            b->Args({kind, utf8});
}

} // namespace

BENCHMARK(BM_PlainConversionCpu)->Apply(textKinds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandInClipboardWriteCpu)->Apply(textKinds)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientTextRoadCpu)->Apply(textKinds)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipSetText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipStopBehindEightTexts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipFortyTextsPeakMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
