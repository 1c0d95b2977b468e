// Throughput of the accessory pipe over the simulated bus, each way, beside a plain loop of eight
// 64 KiB bulk transfers submitted straight to the same bus and resubmitted from their completions,
// with the same tablet thread on the other end of the bridge.
#include "server/usb/UsbAoaPipe.h"
#include "server/usb/UsbContext.h"
#include "server/usb/UsbDeviceList.h"
#include "server/usb/UsbDeviceLocation.h"
#include "server/usb/UsbLib.h"
#include "winshim/usb/SimUsbControl.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vymora;

namespace {

constexpr int64_t bytesPerIteration = int64_t(16) << 20;
constexpr size_t flushBytes = 102400;
constexpr size_t plainChunk = 65536;
constexpr int plainTransfers = 8;

winshim::SimUsbDevice accessory(uint8_t port)
{
    winshim::SimUsbDevice device;
    device.ports = {port};
    device.vendorId = 0x18D1;
    device.productId = 0x2D01;
    winshim::SimUsbAltSetting bulk;
    bulk.endpoints = {{0x81, 2, 512}, {0x01, 2, 512}};
    winshim::SimUsbConfiguration configuration;
    configuration.interfaces = {winshim::SimUsbInterface{{bulk}}};
    device.configurations = {configuration};
    return device;
}

// The bus, its context with the event thread, and two accessories: one for the pipe, one for the
// plain loop.
struct Bus {
    Bus()
    {
        char pattern[] = "/tmp/vymora-usb-bench-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("WINSHIM_USB", "sim", 1);
        setenv("WINSHIM_MACHINE", (folder + "/machine.json").c_str(), 1);
        winshim::simUsbPlug(accessory(4));
        winshim::simUsbPlug(accessory(5));
        context.init(true);
    }
    libusb_device_handle *open(const std::string &location)
    {
        UsbDeviceList list(context.get());
        for (ssize_t i = 0; i < list.count(); ++i) {
            if (usbDeviceLocation(list.device(i)) != location)
                continue;
            libusb_device_handle *handle = nullptr;
            if (usbLib()->libusb_open(list.device(i), &handle) == 0 && usbLib()->libusb_claim_interface(handle, 0) == 0)
                return handle;
        }
        return nullptr;
    }
    std::string folder;
    UsbContext context;
};

Bus &bus()
{
    static Bus instance;
    return instance;
}

int connectBridge(const std::string &location)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", winshim::simUsbBridgePath(location).c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? fd : -1;
}

// The tablet: drains the bridge and counts, or writes a given number of bytes when asked.
class Tablet {
public:
    explicit Tablet(const std::string &location) : fd_(connectBridge(location)), thread_(&Tablet::drain, this) {}
    ~Tablet()
    {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int64_t received() const { return received_.load(); }
    bool send(int64_t length)
    {
        static const std::vector<char> bytes(1 << 20, 'v');
        while (length > 0) {
            const ssize_t n = ::send(fd_, bytes.data(), size_t(std::min<int64_t>(length, int64_t(bytes.size()))),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            length -= n;
        }
        return true;
    }

private:
    void drain()
    {
        std::vector<char> buffer(1 << 20);
        for (ssize_t n; (n = recv(fd_, buffer.data(), buffer.size(), 0)) > 0;)
            received_.fetch_add(n);
    }
    int fd_;
    std::atomic<int64_t> received_{0};
    std::thread thread_;
};

// Eight bulk transfers straight on the bus, resubmitted from their completions until enough moved.
class PlainLoop {
public:
    PlainLoop(libusb_device_handle *handle, uint8_t endpoint) : handle_(handle), endpoint_(endpoint)
    {
        for (int i = 0; i < plainTransfers; ++i) {
            buffers_.emplace_back(plainChunk, 'p');
            transfers_.push_back(usbLib()->libusb_alloc_transfer(0));
        }
    }
    ~PlainLoop()
    {
        for (libusb_transfer *transfer : transfers_)
            usbLib()->libusb_free_transfer(transfer);
    }
    // Moves total bytes and waits until the last transfer is back.
    void run(int64_t total)
    {
        std::unique_lock<std::mutex> hold(lock_);
        left_ = total;
        moved_ = 0;
        for (int i = 0; i < plainTransfers; ++i)
            submitLocked(transfers_[size_t(i)], buffers_[size_t(i)].data());
        done_.wait(hold, [&] { return inFlight_ == 0; });
    }
    int64_t moved() const { return moved_; }

private:
    void submitLocked(libusb_transfer *transfer, unsigned char *buffer)
    {
        if (left_ <= 0)
            return;
        const int length = int(std::min<int64_t>(left_, plainChunk));
        if (!(endpoint_ & LIBUSB_ENDPOINT_IN))
            left_ -= length;
        libusb_fill_bulk_transfer(transfer, handle_, endpoint_, buffer, length, &PlainLoop::done, this, 5000);
        if (usbLib()->libusb_submit_transfer(transfer) == 0)
            ++inFlight_;
    }
    static void LIBUSB_CALL done(libusb_transfer *transfer)
    {
        auto *loop = static_cast<PlainLoop *>(transfer->user_data);
        std::lock_guard<std::mutex> hold(loop->lock_);
        --loop->inFlight_;
        loop->moved_ += transfer->actual_length;
        if (loop->endpoint_ & LIBUSB_ENDPOINT_IN)
            loop->left_ -= transfer->actual_length;
        if (transfer->status == LIBUSB_TRANSFER_COMPLETED || transfer->status == LIBUSB_TRANSFER_TIMED_OUT)
            loop->submitLocked(transfer, transfer->buffer);
        // Reads still out when everything has arrived would otherwise wait out their time-out.
        if (loop->left_ <= 0 && (loop->endpoint_ & LIBUSB_ENDPOINT_IN))
            for (libusb_transfer *other : loop->transfers_)
                if (other != transfer)
                    usbLib()->libusb_cancel_transfer(other);
        if (loop->inFlight_ == 0)
            loop->done_.notify_all();
    }

    libusb_device_handle *handle_;
    uint8_t endpoint_;
    std::vector<std::vector<unsigned char>> buffers_;
    std::vector<libusb_transfer *> transfers_;
    std::mutex lock_;
    std::condition_variable done_;
    int64_t left_ = 0;
    int64_t moved_ = 0;
    int inFlight_ = 0;
};

std::shared_ptr<UsbAoaPipe> startPipe()
{
    UsbPipeEndpoints endpoints;
    endpoints.inEndpoint = 0x81;
    endpoints.outEndpoint = 0x01;
    endpoints.interfaceNumber = 0;
    endpoints.inPacketSize = 512;
    auto pipe = UsbAoaPipe::create(bus().open("1-4"), endpoints);
    if (!pipe || !pipe->start())
        return nullptr;
    return pipe;
}

void waitFor(const Tablet &tablet, int64_t target)
{
    while (tablet.received() < target)
        std::this_thread::yield();
}

void BM_PipeWrite(benchmark::State &state)
{
    auto pipe = startPipe();
    Tablet tablet("1-4");
    const std::vector<uint8_t> flush(flushBytes, 'f');
    int64_t target = 0;
    for (auto _ : state) {
        for (int64_t sent = 0; sent < bytesPerIteration; sent += int64_t(flushBytes))
            if (pipe->write(flush.data(), flush.size()) != int64_t(flush.size()))
                state.SkipWithError("write failed");
        target += (bytesPerIteration + int64_t(flushBytes) - 1) / int64_t(flushBytes) * int64_t(flushBytes);
        waitFor(tablet, target);
    }
    state.SetBytesProcessed(tablet.received());
    pipe->close();
}
BENCHMARK(BM_PipeWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWrite(benchmark::State &state)
{
    libusb_device_handle *handle = bus().open("1-5");
    Tablet tablet("1-5");
    PlainLoop loop(handle, 0x01);
    int64_t target = 0;
    for (auto _ : state) {
        loop.run(bytesPerIteration);
        target += bytesPerIteration;
        waitFor(tablet, target);
    }
    state.SetBytesProcessed(tablet.received());
    usbLib()->libusb_release_interface(handle, 0);
    usbLib()->libusb_close(handle);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipeRead(benchmark::State &state)
{
    auto pipe = startPipe();
    std::mutex lock;
    std::condition_variable readable;
    pipe->setOnReadable([&] {
        std::lock_guard<std::mutex> hold(lock);
        readable.notify_all();
    });
    Tablet tablet("1-4");
    std::vector<uint8_t> buffer(1 << 20);
    int64_t total = 0;
    for (auto _ : state) {
        std::thread writer([&] { tablet.send(bytesPerIteration); });
        for (int64_t got = 0; got < bytesPerIteration;) {
            std::unique_lock<std::mutex> hold(lock);
            readable.wait_for(hold, std::chrono::milliseconds(10), [&] { return pipe->available() > 0; });
            hold.unlock();
            got += pipe->read(buffer.data(), buffer.size());
        }
        writer.join();
        total += bytesPerIteration;
    }
    state.SetBytesProcessed(total);
    pipe->setOnReadable(nullptr);
    pipe->close();
}
BENCHMARK(BM_PipeRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRead(benchmark::State &state)
{
    libusb_device_handle *handle = bus().open("1-5");
    Tablet tablet("1-5");
    PlainLoop loop(handle, 0x81);
    int64_t total = 0;
    for (auto _ : state) {
        std::thread writer([&] { tablet.send(bytesPerIteration); });
        loop.run(bytesPerIteration);
        writer.join();
        total += loop.moved();
    }
    state.SetBytesProcessed(total);
    usbLib()->libusb_release_interface(handle, 0);
    usbLib()->libusb_close(handle);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
