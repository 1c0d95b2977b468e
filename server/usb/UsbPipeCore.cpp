#include "server/usb/UsbPipeCore.h"

#include "server/usb/UsbDeviceHandle.h"
#include "server/usb/UsbLib.h"
#include "server/usb/UsbLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Vymora {

namespace {

constexpr int transferCount = 8;
constexpr unsigned readTimeoutMs = 2000;
constexpr unsigned sendTimeoutMs = 5000;
constexpr size_t sendChunk = 65536;
constexpr size_t largestRead = 65536;
constexpr size_t queueReserve = 131072;
constexpr auto queueWait = std::chrono::seconds(5);
constexpr auto cancelWait = std::chrono::seconds(2);
// A read that fails at once again and again would spin the event thread; this many in a row end it.
constexpr int failedReadLimit = 50;

// The largest whole number of packets not above limit, but at least one packet.
size_t wholePackets(size_t packet, size_t limit)
{
    return std::max(packet, limit / packet * packet);
}

std::string hexByte(uint8_t value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", unsigned(value));
    return text;
}

std::string errorName(int code)
{
    return usbLib()->libusb_error_name(code);
}

} // namespace

UsbPipeCore::UsbPipeCore(libusb_device_handle *handle, const UsbPipeEndpoints &endpoints)
    : handle_(handle), endpoints_(endpoints), packetSize_(endpoints.inPacketSize ? endpoints.inPacketSize : 512),
      readSize_(wholePackets(packetSize_, largestRead))
{
    rx_.data.reserve(queueReserve);
    tx_.data.reserve(queueReserve);
}

// The last reference: after a close that gave up on cancelling, this is the last completion's.
UsbPipeCore::~UsbPipeCore()
{
    freeTransfers();
    releaseDevice();
}

// Start and close never overlap: close waits for a start under way, so that it never cancels
// transfers that are still being made.
bool UsbPipeCore::start()
{
    MutexLock hold(startLock_);
    Stage expected = Stage::NotStarted;
    // After a failure or close the transfers are spent; the owner makes a new pipe.
    if (!stage_.compare_exchange_strong(expected, Stage::Starting))
        return expected == Stage::Started;
    if (!handle_) {
        end();
        return false;
    }
    enableRawIo();
    if (!allocateTransfers()) {
        end();
        return false;
    }
    stage_.store(Stage::Started);
    const int submitted = startReads();
    if (submitted == 0) {
        UsbLog::error("no USB reads could be started");
        end();
        wakeWaiters();
        return false;
    }
    UsbLog::info("pipe up: in=0x" + hexByte(endpoints_.inEndpoint) + " out=0x" + hexByte(endpoints_.outEndpoint) +
                 " queued=" + std::to_string(submitted) + " size=" + std::to_string(readSize_));
    return true;
}

// RAW_IO is asked for only where the library says the endpoint supports it (1); 0 means it does not,
// and a library without the calls has none.
void UsbPipeCore::enableRawIo()
{
    const UsbLib *lib = usbLib();
    if (!lib->libusb_endpoint_supports_raw_io ||
        lib->libusb_endpoint_supports_raw_io(handle_, endpoints_.inEndpoint) != 1)
        return;
    const int result = lib->libusb_endpoint_set_raw_io(handle_, endpoints_.inEndpoint, 1);
    if (result != 0) {
        UsbLog::debug("RAW_IO refused: " + errorName(result));
        return;
    }
    const int maximum = lib->libusb_get_max_raw_io_transfer_size(handle_, endpoints_.inEndpoint);
    if (maximum > 0 && size_t(maximum) < readSize_)
        readSize_ = wholePackets(packetSize_, size_t(maximum));
    UsbLog::debug("RAW_IO on endpoint 0x" + hexByte(endpoints_.inEndpoint) + ", transfer size " +
                  std::to_string(readSize_));
}

bool UsbPipeCore::allocateTransfers()
{
    const UsbLib *lib = usbLib();
    for (int i = 0; i < transferCount * 2; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->core = this;
        slot->index = i % transferCount;
        slot->buffer.resize(i < transferCount ? readSize_ : sendChunk);
        slot->transfer = lib->libusb_alloc_transfer(0);
        if (!slot->transfer) {
            UsbLog::error("could not allocate USB transfers");
            freeTransfers();
            return false;
        }
        (i < transferCount ? reads_ : sends_).push_back(std::move(slot));
    }
    MutexLock hold(txLock_);
    freeSends_.clear();
    for (int i = 0; i < transferCount; ++i)
        freeSends_.push_back(i);
    return true;
}

int UsbPipeCore::startReads()
{
    int submitted = 0;
    for (auto &slot : reads_) {
        libusb_fill_bulk_transfer(slot->transfer, handle_, endpoints_.inEndpoint, slot->buffer.data(),
                                  int(readSize_), &UsbPipeCore::transferDone, slot.get(), readTimeoutMs);
        const int result = submit(*slot);
        if (result == 0)
            ++submitted;
        else
            UsbLog::debug("receive submit failed: " + errorName(result));
    }
    return submitted;
}

// The transfer's reference to this state is taken before the library sees it: its completion may
// come on the event thread before submit returns.
int UsbPipeCore::submit(Slot &slot)
{
    raiseInFlight();
    slot.hold = shared_from_this();
    const int result = usbLib()->libusb_submit_transfer(slot.transfer);
    if (result != 0) {
        slot.hold.reset();
        lowerInFlight();
    }
    return result;
}

void UsbPipeCore::transferDone(libusb_transfer *transfer)
{
    Slot &slot = *static_cast<Slot *>(transfer->user_data);
    // Kept until this completion is handled; it may be the last reference to the state.
    const std::shared_ptr<UsbPipeCore> core = std::move(slot.hold);
    if (transfer->endpoint == core->endpoints_.inEndpoint)
        core->onReadDone(slot, transfer->status, transfer->actual_length);
    else
        core->onWriteDone(slot, transfer->status, transfer->actual_length, transfer->length);
}

void UsbPipeCore::onReadDone(Slot &slot, libusb_transfer_status status, int actual)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT:
        failedReads_ = 0;
        if (actual > 0) {
            {
                MutexLock hold(rxLock_);
                rx_.append(slot.buffer.data(), size_t(actual));
            }
            rxCond_.notify_all();
            std::function<void()> readable;
            {
                MutexLock hold(callbackLock_);
                readable = onReadable_;
            }
            if (readable)
                readable();
        }
        resubmitRead(slot);
        return;
    case LIBUSB_TRANSFER_CANCELLED:
        lowerInFlight();
        return;
    case LIBUSB_TRANSFER_NO_DEVICE:
        lowerInFlight();
        fail(LIBUSB_ERROR_NO_DEVICE);
        return;
    default:
        UsbLog::debug("receive transfer status " + std::to_string(int(status)));
        if (++failedReads_ >= failedReadLimit) {
            lowerInFlight();
            fail(LIBUSB_ERROR_IO);
            return;
        }
        resubmitRead(slot);
    }
}

void UsbPipeCore::resubmitRead(Slot &slot)
{
    if (!running() || closing_.load()) {
        lowerInFlight();
        return;
    }
    // The transfer is still counted in flight: it goes out again unchanged.
    slot.hold = shared_from_this();
    const int result = usbLib()->libusb_submit_transfer(slot.transfer);
    if (result == 0)
        return;
    slot.hold.reset();
    lowerInFlight();
    if (inFlight() == 0)
        fail(result);
}

void UsbPipeCore::onWriteDone(Slot &slot, libusb_transfer_status status, int actual, int length)
{
    // Once no transfer counts as in flight, close() may free every slot: nothing here reads the slot
    // after this transfer stops counting.
    const int index = slot.index;
    lowerInFlight();
    if (status == LIBUSB_TRANSFER_CANCELLED)
        return;
    if (status != LIBUSB_TRANSFER_COMPLETED) {
        UsbLog::debug("send transfer status " + std::to_string(int(status)));
        fail(status == LIBUSB_TRANSFER_NO_DEVICE  ? LIBUSB_ERROR_NO_DEVICE
             : status == LIBUSB_TRANSFER_TIMED_OUT ? LIBUSB_ERROR_TIMEOUT
                                                   : LIBUSB_ERROR_IO);
        return;
    }
    if (actual < length) {
        UsbLog::warning("short USB write: " + std::to_string(actual) + " of " + std::to_string(length));
        fail(LIBUSB_ERROR_IO);
        return;
    }
    {
        MutexLock hold(txLock_);
        freeSends_.push_back(index);
    }
    txCond_.notify_all();
    if (!running() || closing_.load())
        return;
    const int refused = pumpSend();
    if (refused != 0)
        fail(refused);
}

// Hands queued bytes to idle send transfers; the libusb error of a refused submission, else 0. A
// refused chunk is lost, and the caller fails the pipe once the tx lock is released.
int UsbPipeCore::pumpSend()
{
    MutexLock hold(txLock_);
    while (!closing_.load() && !tx_.empty() && !freeSends_.empty()) {
        const int index = freeSends_.back();
        freeSends_.pop_back();
        Slot &slot = *sends_[size_t(index)];
        const size_t chunk = tx_.read(slot.buffer.data(), sendChunk);
        takenTotal_ += chunk;
        while (!writeEnds_.empty() && writeEnds_.front() <= takenTotal_) {
            writeTaken_ = writeEnds_.front();
            writeEnds_.pop_front();
        }
        libusb_fill_bulk_transfer(slot.transfer, handle_, endpoints_.outEndpoint, slot.buffer.data(), int(chunk),
                                  &UsbPipeCore::transferDone, &slot, sendTimeoutMs);
        slot.transfer->flags = 0;
        const int result = submit(slot);
        if (result != 0) {
            freeSends_.push_back(index);
            UsbLog::debug("send submit failed: " + errorName(result));
            return result;
        }
    }
    return 0;
}

int64_t UsbPipeCore::write(const uint8_t *data, size_t len, bool mayWait)
{
    if (!data || len < 1)
        return 0;
    if (!running())
        return -1;
    {
        MutexLock hold(txLock_);
        if (mayWait && !awaitRoom(hold))
            return -1;
        tx_.append(data, len);
        queuedTotal_ += len;
        writeEnds_.push_back(queuedTotal_);
    }
    const int refused = pumpSend();
    if (refused != 0) {
        fail(refused);
        return -1;
    }
    return int64_t(len);
}

bool UsbPipeCore::waitForRoom()
{
    if (!running())
        return false;
    MutexLock hold(txLock_);
    return awaitRoom(hold);
}

// Under the tx lock, which the wait lets go of meanwhile; false when the bytes may not be queued.
bool UsbPipeCore::awaitRoom(MutexLock &hold)
{
    if (tx_.unread() < queueLimit)
        return true;
    UsbLog::debug("send queue full (" + std::to_string(tx_.unread()) + " bytes), waiting");
    const bool room = txCond_.wait_for(hold.native(), queueWait,
                                       [&]() VY_REQUIRES(txLock_) { return tx_.unread() < queueLimit || !running(); });
    if (!running())
        return false;
    if (!room) {
        UsbLog::warning("USB send queue stayed full; dropping write");
        return false;
    }
    return true;
}

size_t UsbPipeCore::available() const
{
    MutexLock hold(rxLock_);
    return rx_.unread();
}

int64_t UsbPipeCore::read(uint8_t *dst, size_t max)
{
    if (!dst || max < 1)
        return 0;
    MutexLock hold(rxLock_);
    return int64_t(rx_.read(dst, max));
}

size_t UsbPipeCore::queuedBytes() const
{
    MutexLock hold(txLock_);
    return tx_.unread();
}

// The queue is cut at the end of the write a transfer has begun to take, or where the transfers
// stopped when they took their last write whole. A writer waiting for room has it now.
size_t UsbPipeCore::dropUnsent()
{
    size_t dropped = 0;
    {
        MutexLock hold(txLock_);
        const bool begun = !writeEnds_.empty() && takenTotal_ > writeTaken_;
        const uint64_t keep = begun ? writeEnds_.front() - takenTotal_ : 0;
        dropped = tx_.unread() - size_t(keep);
        tx_.data.resize(tx_.readOffset + size_t(keep));
        queuedTotal_ = takenTotal_ + keep;
        writeEnds_.resize(begun ? 1 : 0);
    }
    txCond_.notify_all();
    return dropped;
}

// Drained means sent: nothing queued and every send transfer back, so that a close after it cancels
// nothing the tablet was meant to get.
bool UsbPipeCore::waitForDrain(int ms)
{
    MutexLock hold(txLock_);
    const auto drained = [&]() VY_REQUIRES(txLock_) {
        return !running() || (tx_.empty() && freeSends_.size() == size_t(transferCount));
    };
    if (ms <= 0)
        return drained();
    return txCond_.wait_for(hold.native(), std::chrono::milliseconds(ms), drained);
}

bool UsbPipeCore::isOpen() const
{
    return running() && !closing_.load();
}

bool UsbPipeCore::hasEnded() const
{
    return stage_.load() == Stage::Ended;
}

bool UsbPipeCore::running() const
{
    return stage_.load() == Stage::Started;
}

// True for the call that ended the pipe.
bool UsbPipeCore::end()
{
    return stage_.exchange(Stage::Ended) != Stage::Ended;
}

void UsbPipeCore::wakeWaiters()
{
    {
        MutexLock hold(rxLock_);
    }
    rxCond_.notify_all();
    {
        MutexLock hold(txLock_);
    }
    txCond_.notify_all();
}

// A failure is reported once, also when it comes after a close: the device going away is told
// whoever saw it first.
void UsbPipeCore::fail(int code)
{
    if (failed_.exchange(true))
        return;
    end();
    wakeWaiters();
    std::function<void(int)> error;
    std::function<void()> closed;
    {
        MutexLock hold(callbackLock_);
        error = onError_;
        closed = onClosed_;
    }
    if (code == LIBUSB_ERROR_NO_DEVICE) {
        UsbLog::info("device went away");
    } else {
        UsbLog::warning("pipe failed: " + errorName(code));
        if (error)
            error(code);
    }
    if (closed)
        closed();
}

void UsbPipeCore::close()
{
    if (closing_.exchange(true))
        return;
    {
        MutexLock hold(startLock_);
        end();
    }
    wakeWaiters();
    const UsbLib *lib = usbLib();
    {
        MutexLock hold(txLock_);
        for (auto *slots : {&reads_, &sends_})
            for (auto &slot : *slots)
                lib->libusb_cancel_transfer(slot->transfer);
    }
    bool reaped = false;
    int left = 0;
    {
        MutexLock hold(flightLock_);
        reaped =
            flightCond_.wait_for(hold.native(), cancelWait, [&]() VY_REQUIRES(flightLock_) { return inFlight_ == 0; });
        left = inFlight_;
    }
    if (!reaped) {
        // The transfers still out keep this state, their buffers and the device until they complete.
        UsbLog::warning("USB transfers did not finish cancelling; leaking " + std::to_string(left) + " of them");
        return;
    }
    freeTransfers();
    releaseDevice();
    MutexLock holdRx(rxLock_);
    rx_.clear();
    MutexLock holdTx(txLock_);
    tx_.clear();
    writeEnds_.clear();
    queuedTotal_ = takenTotal_ = writeTaken_ = 0;
}

void UsbPipeCore::freeTransfers()
{
    if (reads_.empty() && sends_.empty())
        return;
    const UsbLib *lib = usbLib();
    for (auto *slots : {&reads_, &sends_}) {
        for (auto &slot : *slots)
            if (slot->transfer)
                lib->libusb_free_transfer(slot->transfer);
        slots->clear();
    }
}

void UsbPipeCore::releaseDevice()
{
    UsbDeviceHandle closing;
    closing.adopt(std::exchange(handle_, nullptr), endpoints_.interfaceNumber);
}

void UsbPipeCore::raiseInFlight()
{
    MutexLock hold(flightLock_);
    ++inFlight_;
}

void UsbPipeCore::lowerInFlight()
{
    {
        MutexLock hold(flightLock_);
        --inFlight_;
    }
    flightCond_.notify_all();
}

int UsbPipeCore::inFlight()
{
    MutexLock hold(flightLock_);
    return inFlight_;
}

void UsbPipeCore::setOnReadable(std::function<void()> callback)
{
    MutexLock hold(callbackLock_);
    onReadable_ = std::move(callback);
}

void UsbPipeCore::setOnClosed(std::function<void()> callback)
{
    MutexLock hold(callbackLock_);
    onClosed_ = std::move(callback);
}

void UsbPipeCore::setOnError(std::function<void(int)> callback)
{
    MutexLock hold(callbackLock_);
    onError_ = std::move(callback);
}

void UsbPipeCore::clearCallbacks()
{
    MutexLock hold(callbackLock_);
    onReadable_ = nullptr;
    onClosed_ = nullptr;
    onError_ = nullptr;
}

} // namespace Vymora
