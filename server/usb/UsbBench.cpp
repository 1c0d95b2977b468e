#include "server/usb/UsbBench.h"

#include "server/usb/UsbAoaHost.h"
#include "server/usb/UsbFault.h"
#include "server/usb/UsbFrame.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace Vymora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int minFrameKiB = 4;
constexpr int maxFrameKiB = 4096;
constexpr auto pipeWait = std::chrono::seconds(20);
constexpr auto helloWait = std::chrono::seconds(60);
constexpr auto pongWait = std::chrono::seconds(2);
constexpr auto bulkAnswerWait = std::chrono::seconds(5);
constexpr int latencySamples = 50;
constexpr int64_t maxUnanswered = 4;
constexpr size_t compactAfter = 65536;
constexpr size_t tokenBytes = 8;
constexpr int goodbyeDrainMs = 2000;

void say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One run's view of the client: what it said and how many Pings it answered. The received bytes are
// the USB event thread's alone; everything below the mutex is shared with the bench's thread.
struct Bench {
    std::shared_ptr<IUsbPipe> pipe;
    std::vector<uint8_t> rx;
    size_t rxOffset = 0;

    std::mutex lock;
    std::condition_variable changed;
    bool helloSeen = false;
    bool olderProtocol = false;
    bool goodbye = false; // a Goodbye came or the pipe closed
    uint64_t pongCount = 0;
    uint64_t maxPongToken = 0;
    // Pongs of the bulk load only: a latency Pong that comes after its wait gave up must neither
    // count as a bulk frame nor look like an answer to one.
    uint64_t firstBulkToken = std::numeric_limits<uint64_t>::max();
    uint64_t bulkPongs = 0;

    uint64_t pingSequence = 0; // the bench's thread alone

    void parse();
    double ping();
    bool writeAll(const std::vector<uint8_t> &bytes);

private:
    void drain();
    void walkFrames();
    void take(UsbFrameType type, const uint8_t *payload, uint32_t length);
};

void Bench::drain()
{
    const size_t available = pipe->available();
    if (available == 0)
        return;
    const size_t end = rx.size();
    rx.resize(end + available);
    const int64_t got = pipe->read(rx.data() + end, available);
    rx.resize(end + size_t(std::max<int64_t>(got, 0)));
}

void Bench::parse()
{
    drain();
    {
        std::lock_guard<std::mutex> hold(lock);
        const size_t unread = rx.size() - rxOffset;
        if (!helloSeen && !olderProtocol && unread >= 4 && std::memcmp(rx.data() + rxOffset, "VYM2", 4) != 0)
            olderProtocol = true;
        else
            walkFrames();
    }
    changed.notify_all();
}

// Stops without complaint at the first frame that is incomplete or malformed.
void Bench::walkFrames()
{
    for (;;) {
        const size_t unread = rx.size() - rxOffset;
        UsbFrameType type;
        uint32_t length = 0;
        if (unread < usbFrameHeaderSize || !readUsbFrameHeader(rx.data() + rxOffset, type, length) ||
            unread < usbFrameHeaderSize + length)
            break;
        take(type, rx.data() + rxOffset + usbFrameHeaderSize, length);
        rxOffset += usbFrameHeaderSize + length;
    }
    if (rxOffset == rx.size()) {
        rx.clear();
        rxOffset = 0;
    } else if (rxOffset >= compactAfter && rxOffset * 2 >= rx.size()) {
        rx.erase(rx.begin(), rx.begin() + std::ptrdiff_t(rxOffset));
        rxOffset = 0;
    }
}

void Bench::take(UsbFrameType type, const uint8_t *payload, uint32_t length)
{
    switch (type) {
    case UsbFrameType::Hello: helloSeen = true; break;
    case UsbFrameType::Goodbye: goodbye = true; break;
    case UsbFrameType::Pong: {
        ++pongCount;
        if (length < tokenBytes)
            break;
        const uint64_t token = readLe64(payload);
        maxPongToken = std::max(maxPongToken, token);
        if (token >= firstBulkToken)
            ++bulkPongs;
        break;
    }
    default: break;
    }
}

bool Bench::writeAll(const std::vector<uint8_t> &bytes)
{
    return pipe->write(bytes.data(), bytes.size()) == int64_t(bytes.size());
}

// One latency sample in milliseconds, or -1.
double Bench::ping()
{
    const uint64_t token = ++pingSequence;
    const Clock::time_point start = Clock::now();
    if (!writeAll(usbPingFrame(token)))
        return -1;
    std::unique_lock<std::mutex> hold(lock);
    const bool answered = changed.wait_for(hold, pongWait, [&] { return maxPongToken >= token || goodbye; });
    if (!answered || goodbye)
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The host's worker hands the pipe over; the bench's thread waits for it.
struct PipeHandOver {
    std::mutex lock;
    std::condition_variable ready;
    std::shared_ptr<IUsbPipe> pipe;
};

std::shared_ptr<IUsbPipe> awaitPipe(UsbAoaHost &host, PipeHandOver &handOver)
{
    std::unique_lock<std::mutex> hold(handOver.lock);
    handOver.ready.wait_for(hold, pipeWait, [&] { return handOver.pipe != nullptr; });
    if (handOver.pipe)
        return handOver.pipe;
    const UsbStatus status = host.status();
    say("no accessory pipe: %s\n", usbFaultMessage(status.fault).c_str());
    if (!status.detail.empty())
        say("  %s\n", status.detail.c_str());
    return nullptr;
}

// Also breaks the hold the pipe's callbacks have on the bench. The host stops first: a host that
// still ran would take the closed pipe for an ended one and open the accessory again.
void letGo(Bench &bench, UsbAoaHost &host)
{
    bench.pipe->setOnReadable(nullptr);
    bench.pipe->setOnClosed(nullptr);
    bench.pipe->setOnError(nullptr);
    host.stop();
    bench.pipe->close();
}

bool startPipe(const std::shared_ptr<Bench> &bench)
{
    bench->pipe->setOnReadable([bench] { bench->parse(); });
    bench->pipe->setOnClosed([bench] {
        {
            std::lock_guard<std::mutex> hold(bench->lock);
            bench->goodbye = true;
        }
        bench->changed.notify_all();
    });
    return bench->pipe->start();
}

// True once the client said Hello and took the HelloAck.
bool awaitSession(Bench &bench)
{
    say("cable up. Tap Connect in the ZT-4 app...\n");
    bool hello = false;
    bool older = false;
    {
        std::unique_lock<std::mutex> hold(bench.lock);
        bench.changed.wait_for(hold, helloWait, [&] { return bench.helloSeen || bench.olderProtocol || bench.goodbye; });
        hello = bench.helloSeen && !bench.goodbye;
        older = bench.olderProtocol && !bench.goodbye;
    }
    if (hello && bench.writeAll(usbHelloAckFrame())) {
        say("session up.\n\n");
        return true;
    }
    if (older)
        say("  the client speaks the older VYCT protocol, which has\n  no frame this bench can borrow. Update the "
            "client.\n");
    say("no client session\n");
    return false;
}

void measureLatency(Bench &bench)
{
    std::vector<double> samples;
    while (samples.size() < size_t(latencySamples)) {
        const double sample = bench.ping();
        if (sample < 0)
            break;
        samples.push_back(sample);
    }
    if (samples.empty()) {
        say("  latency: no answer\n");
        return;
    }
    std::sort(samples.begin(), samples.end());
    say("  latency: %.2f ms best, %.2f ms median, %.2f ms worst (%zu samples)\n", samples.front(),
        samples[samples.size() / 2], samples.back(), samples.size());
}

bool sendBulkFrame(Bench &bench, std::vector<uint8_t> &payload)
{
    const uint64_t token = ++bench.pingSequence;
    for (size_t i = 0; i < tokenBytes; ++i)
        payload[i] = uint8_t(token >> (8 * i));
    uint8_t header[usbFrameHeaderSize];
    writeUsbFrameHeader(header, UsbFrameType::Ping, uint32_t(payload.size()));
    return bench.pipe->write(header, sizeof header) == int64_t(sizeof header) &&
           bench.pipe->write(payload.data(), payload.size()) == int64_t(payload.size());
}

// Keeps at most four bulk frames unanswered until the time is up, the client leaves or falls silent;
// the number of bulk frames it answered.
uint64_t loadBulk(Bench &bench, Clock::time_point deadline, size_t frameBytes)
{
    std::vector<uint8_t> payload(frameBytes, 0);
    int64_t sent = 0;
    bool sending = true;
    uint64_t lastSeen = 0;
    {
        std::lock_guard<std::mutex> hold(bench.lock);
        bench.firstBulkToken = bench.pingSequence + 1;
        lastSeen = bench.pongCount;
    }
    while (Clock::now() < deadline) {
        int64_t answered = 0;
        {
            std::lock_guard<std::mutex> hold(bench.lock);
            if (bench.goodbye)
                break;
            answered = int64_t(bench.bulkPongs);
        }
        while (sending && sent - answered < maxUnanswered) {
            sending = sendBulkFrame(bench, payload);
            sent += sending ? 1 : 0;
        }
        std::unique_lock<std::mutex> hold(bench.lock);
        const bool moved =
            bench.changed.wait_for(hold, bulkAnswerWait, [&] { return bench.pongCount > lastSeen || bench.goodbye; });
        if (bench.goodbye)
            break;
        if (!moved) {
            say("  the client stopped answering\n");
            break;
        }
        lastSeen = bench.pongCount;
    }
    std::lock_guard<std::mutex> hold(bench.lock);
    return bench.bulkPongs;
}

void measureThroughput(Bench &bench, int seconds, int frameKiB)
{
    const size_t frameBytes = size_t(frameKiB) * 1024;
    const Clock::time_point start = Clock::now();
    const uint64_t frames = loadBulk(bench, start + std::chrono::seconds(std::max(1, seconds)), frameBytes);
    const double elapsed = secondsSince(start);
    const double mib = double(frames) * double(frameBytes + usbFrameHeaderSize) / 1048576.0;
    say("  throughput: %.2f MB/s (%.1f MiB in %.1f s, %llu frames of %zu KiB)\n", elapsed > 0 ? mib / elapsed : 0.0,
        mib, elapsed, static_cast<unsigned long long>(frames), size_t(frameKiB));
    say("  (USB 2.0 high speed peaks near 40 MB/s; full speed, which means a bad cable or hub, near 1 MB/s)\n");
}

int runSession(const std::shared_ptr<Bench> &bench, UsbAoaHost &host, int seconds, int frameKiB)
{
    if (!startPipe(bench)) {
        say("could not start the pipe\n");
        letGo(*bench, host);
        return 1;
    }
    if (!awaitSession(*bench)) {
        letGo(*bench, host);
        return 2;
    }
    measureLatency(*bench);
    measureThroughput(*bench, seconds, frameKiB);
    // Closing cancels what has not been sent: the Goodbye must have left first.
    if (bench->writeAll(usbGoodbyeFrame(GoodbyeReason::Normal)))
        bench->pipe->waitForDrain(goodbyeDrainMs);
    letGo(*bench, host);
    return 0;
}

} // namespace

int usbBench(int seconds, int frameKiB)
{
    frameKiB = std::clamp(frameKiB, minFrameKiB, maxFrameKiB);
    say("USB bench: waiting for a ZT-4...\n");
    UsbAoaHost host;
    PipeHandOver handOver;
    host.onPipeReady = [&handOver](std::shared_ptr<UsbAoaPipe> pipe) {
        {
            std::lock_guard<std::mutex> hold(handOver.lock);
            handOver.pipe = std::move(pipe);
        }
        handOver.ready.notify_all();
    };
    if (!host.start()) {
        say("could not start the USB host\n");
        return 1;
    }
    auto bench = std::make_shared<Bench>();
    bench->pipe = awaitPipe(host, handOver);
    if (!bench->pipe) {
        host.stop();
        return 1;
    }
    return runSession(bench, host, seconds, frameKiB);
}

} // namespace Vymora
