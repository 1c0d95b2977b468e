// The VYM2 session path over an in-memory pipe, without a bus. Receive: Data frames handed to the
// manager's readable path, parsed, pushed into the session's UsbLink and read out, beside two memcpy
// passes over the same bytes. Send: sendData into the memory pipe, beside one memcpy.
#include "server/usb/IUsbPipe.h"
#include "server/usb/UsbFrame.h"
#include "server/usb/UsbLink.h"
#include "server/usb/UsbSessionManager.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Vymora;

namespace {

constexpr size_t bytesPerIteration = size_t(16) << 20;

// Received bytes come from a buffer the bench fills; sent bytes are counted and dropped.
class MemoryPipe : public IUsbPipe {
public:
    void feed(const uint8_t *data, size_t length)
    {
        incoming_ = data;
        left_ = length;
        while (left_ > 0 && onReadable_)
            onReadable_();
    }
    bool start() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    int64_t write(const uint8_t *data, size_t len) override
    {
        benchmark::DoNotOptimize(data);
        written_ += len;
        return int64_t(len);
    }
    int64_t writeWithoutWaiting(const uint8_t *data, size_t len) override { return write(data, len); }
    bool waitForRoom() override { return true; }
    size_t available() const override { return left_; }
    int64_t read(uint8_t *dst, size_t max) override
    {
        const size_t n = std::min(max, left_);
        std::memcpy(dst, incoming_, n);
        incoming_ += n;
        left_ -= n;
        return int64_t(n);
    }
    size_t queuedBytes() const override { return 0; }
    size_t maxQueue() const override { return 4194304; }
    bool waitForDrain(int) override { return true; }
    void setOnReadable(std::function<void()> callback) override { onReadable_ = std::move(callback); }
    void setOnClosed(std::function<void()>) override {}
    void setOnError(std::function<void(int)>) override {}

private:
    const uint8_t *incoming_ = nullptr;
    size_t left_ = 0;
    size_t written_ = 0;
    std::function<void()> onReadable_;
};

// A manager on a memory pipe with its session open.
struct OpenSession {
    OpenSession() : pipe(std::make_shared<MemoryPipe>()), manager(pipe)
    {
        manager.sessionOpened = [this](UsbLink *opened) { link.reset(opened); };
        manager.start();
        const uint8_t hello[6] = {2, 0, 0, 0, 0, 0};
        const std::vector<uint8_t> frame = usbFrame(UsbFrameType::Hello, hello, sizeof hello);
        pipe->feed(frame.data(), frame.size());
    }
    std::shared_ptr<MemoryPipe> pipe;
    UsbSessionManager manager;
    std::unique_ptr<UsbLink> link;
};

std::vector<uint8_t> dataFrames(size_t payload)
{
    std::vector<uint8_t> stream;
    const std::vector<uint8_t> bytes(payload, 'd');
    const std::vector<uint8_t> frame = usbFrame(UsbFrameType::Data, bytes.data(), bytes.size());
    while (stream.size() + frame.size() <= bytesPerIteration)
        stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}

void BM_Receive(benchmark::State &state)
{
    OpenSession session;
    const std::vector<uint8_t> stream = dataFrames(size_t(state.range(0)));
    // The pipe hands over what one USB read brings, at most 64 KiB at a time.
    std::vector<char> reader(1 << 20);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 65536) {
            session.pipe->feed(stream.data() + at, std::min<size_t>(65536, stream.size() - at));
            while (session.link->read(reader.data(), int64_t(reader.size())) > 0) {
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_Receive)->Arg(102400)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_ReceiveReference(benchmark::State &state)
{
    const std::vector<uint8_t> stream = dataFrames(size_t(state.range(0)));
    std::vector<uint8_t> first(65536);
    std::vector<uint8_t> second(65536);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 65536) {
            const size_t n = std::min<size_t>(65536, stream.size() - at);
            std::memcpy(first.data(), stream.data() + at, n);
            std::memcpy(second.data(), first.data(), n);
            benchmark::DoNotOptimize(second.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_ReceiveReference)->Arg(102400)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_Send(benchmark::State &state)
{
    OpenSession session;
    const std::vector<uint8_t> payload(size_t(state.range(0)), 's');
    for (auto _ : state)
        for (size_t sent = 0; sent < bytesPerIteration; sent += payload.size())
            session.manager.sendData(payload.data(), int64_t(payload.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesPerIteration));
}
BENCHMARK(BM_Send)->Arg(102400)->Unit(benchmark::kMillisecond);

void BM_SendReference(benchmark::State &state)
{
    const std::vector<uint8_t> payload(size_t(state.range(0)), 's');
    std::vector<uint8_t> sink(payload.size() + 12);
    for (auto _ : state) {
        for (size_t sent = 0; sent < bytesPerIteration; sent += payload.size()) {
            std::memcpy(sink.data() + 12, payload.data(), payload.size());
            benchmark::DoNotOptimize(sink.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesPerIteration));
}
BENCHMARK(BM_SendReference)->Arg(102400)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
