/*
 * Carries the transfers of one simulated device for one context, on a thread of its own. submit
 * and cancel only queue or mark a transfer and wake that thread; run then polls the wake pipe and
 * the bridge socket, moves bytes and settles whatever can end. An ending passes through finish,
 * which applies the port's faults, and then simDeliver, which queues the callback on the context
 * instead of calling it. lock_ guards the queues and is taken before the port's faultLock, never
 * after it.
 */
#include "winshim/usb/SimUsbEngine.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace winshim {

namespace {

using Clock = std::chrono::steady_clock;

// The engine looks at the device's presence this often even when nothing else happens.
constexpr int idlePollMs = 20;
// Received bytes waiting for IN transfers are capped, so a tablet that writes more than the host
// reads is held back by its socket, as by the cable.
constexpr size_t inboundLimit = 1 << 20;

// The direction is the top bit of the endpoint address: 0x81 is IN, 0x01 is OUT.
bool isIn(const libusb_transfer &transfer)
{
    return (transfer.endpoint & LIBUSB_ENDPOINT_IN) != 0;
}

// Both ends of the wake pipe need this: run drains it until read fails, and wake must not block
// when it is full.
void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

// Queues the callback under the context's lock and wakes its waiters. The callback does not run
// here, because the engine calls this while holding lock_, which a callback that submits again
// would need.
void simDeliverNow(SimTransfer *transfer)
{
    SimUsbContext *context = transfer->context;
    std::lock_guard<std::mutex> hold(context->lock);
    context->completions.push_back([transfer] { transfer->transfer.callback(&transfer->transfer); });
    context->wake.notify_all();
}

void simDeliver(SimUsbPort &port, SimTransfer *transfer)
{
    // Cleared before the callback can run, so that the callback may submit the same transfer
    // again; submit answers busy while it is set.
    transfer->inFlight = false;
    {
        std::lock_guard<std::mutex> hold(port.faultLock);
        SimEndpointFaults &faults = port.endpointFaults[transfer->transfer.endpoint];
        if (faults.held) {
            faults.heldCompletions.push_back(transfer);
            return;
        }
    }
    simDeliverNow(transfer);
}

SimUsbEngine::SimUsbEngine(SimUsbContext *context, std::shared_ptr<SimUsbPort> port)
    : context_(context), port_(std::move(port))
{
    if (pipe(wakeFds_) == 0) {
        setNonBlocking(wakeFds_[0]);
        setNonBlocking(wakeFds_[1]);
    }
    if (simUsbIsAccessory(port_->description))
        openBridge();
    // Started last, because run uses the pipe and the bridge descriptors set up above.
    thread_ = std::thread(&SimUsbEngine::run, this);
}

// Stops the thread before touching its state. Transfers still queued end as cancelled, and their
// callbacks are left on the context, which must therefore outlive the engine.
SimUsbEngine::~SimUsbEngine()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    failAll(LIBUSB_TRANSFER_CANCELLED);
    closeBridge();
    close(wakeFds_[0]);
    close(wakeFds_[1]);
}

void SimUsbEngine::openBridge()
{
    bridgePath_ = simUsbBridgePath(port_->location);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which the zeroed address supplies. A longer
    // path leaves the device without a bridge.
    if (bridgePath_.size() >= sizeof(address.sun_path))
        return;
    std::copy(bridgePath_.begin(), bridgePath_.end(), address.sun_path);
    // bind fails when the path already exists, for instance as a socket file left by an earlier
    // run.
    unlink(bridgePath_.c_str());
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listenFd_, 1) != 0) {
        close(listenFd_);
        // poll ignores negative descriptors, so the engine still runs without a bridge, and its
        // transfers can end by cancel, time-out, fault or unplugging.
        listenFd_ = -1;
    }
}

void SimUsbEngine::closeBridge()
{
    if (connectionFd_ >= 0)
        close(connectionFd_);
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(bridgePath_.c_str());
    }
    connectionFd_ = listenFd_ = -1;
}

void SimUsbEngine::wake()
{
    // The byte's value is irrelevant. A write that fails because the pipe is full loses nothing,
    // as the bytes already in it wake the thread.
    const char byte = 1;
    (void)!write(wakeFds_[1], &byte, 1);
}

// Refuses in a fixed order: device gone, transfer already in flight, then an injected refusal,
// which is used up only when the first two checks pass. A refused transfer is left unchanged and
// gets no callback.
int SimUsbEngine::submit(SimTransfer *transfer)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!port_->attached.load())
        return LIBUSB_ERROR_NO_DEVICE;
    if (transfer->inFlight)
        return LIBUSB_ERROR_BUSY;
    {
        std::lock_guard<std::mutex> holdFaults(port_->faultLock);
        SimEndpointFaults &faults = port_->endpointFaults[transfer->transfer.endpoint];
        if (faults.refusals > 0) {
            --faults.refusals;
            return faults.refusalError;
        }
    }
    transfer->context = context_;
    transfer->inFlight = true;
    transfer->cancelled = false;
    transfer->transfer.actual_length = 0;
    // A timeout of 0 means no limit; the deadline computed below is then ignored.
    transfer->hasDeadline = transfer->transfer.timeout != 0;
    transfer->deadline = Clock::now() + std::chrono::milliseconds(transfer->transfer.timeout);
    (isIn(transfer->transfer) ? ins_ : outs_).push_back(transfer);
    wake();
    return LIBUSB_SUCCESS;
}

// Only marks the transfer; settle ends it on the engine's thread. A transfer that has finished or
// is already marked answers not found, so one submission is cancelled at most once.
int SimUsbEngine::cancel(SimTransfer *transfer)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!transfer->inFlight || transfer->cancelled)
        return LIBUSB_ERROR_NOT_FOUND;
    transfer->cancelled = true;
    wake();
    return LIBUSB_SUCCESS;
}

// The poll set is built under lock_, but the wait itself runs without it so that submit and cancel
// can get in. Only this thread removes transfers while it runs, so a front seen before the wait is
// still the front after it.
void SimUsbEngine::run()
{
    for (;;) {
        pollfd fds[3] = {{wakeFds_[0], POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        int timeout;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_)
                return;
            if (connectionFd_ < 0)
                fds[1] = {listenFd_, POLLIN, 0};
            const bool wantRead = inbound_.size() < inboundLimit;
            const bool wantWrite = !outs_.empty() && !outs_.front()->cancelled;
            // Asking for POLLOUT with nothing to send would make poll return at once, over and
            // over, since an idle socket is nearly always writable.
            fds[2] = {connectionFd_, short((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0};
            timeout = pollTimeoutMs();
        }
        poll(fds, 3, timeout);
        char drain[64];
        while (read(wakeFds_[0], drain, sizeof drain) > 0) {
        }
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        serviceSockets(fds[1].revents, fds[2].revents);
        settle();
    }
}

// Waits until the nearest deadline, but at most about idlePollMs, so that an unplugged device is
// noticed even though nothing wakes the thread for it.
int SimUsbEngine::pollTimeoutMs()
{
    auto nearest = Clock::now() + std::chrono::milliseconds(idlePollMs);
    for (const auto *pending : {&ins_, &outs_})
        for (const SimTransfer *transfer : *pending)
            if (transfer->hasDeadline)
                nearest = std::min(nearest, transfer->deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
    // The cast drops fractions, so 1 is added to avoid waking just before the deadline: 7.4 ms
    // left gives 8. A deadline 3 ms past gives -2, raised to 0.
    return int(std::max<int64_t>(wait + 1, 0));
}

void SimUsbEngine::serviceSockets(short listenEvents, short connectionEvents)
{
    if (listenEvents & POLLIN) {
        connectionFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A new tablet has seen nothing of the front transfer, so it is sent again from its first
        // byte.
        frontWritten_ = 0;
    }
    if (connectionEvents & (POLLIN | POLLHUP | POLLERR))
        receive();
    if (connectionFd_ >= 0 && (connectionEvents & POLLOUT))
        sendFront();
}

// A tablet that hangs up leaves the bridge listening for the next one.
void SimUsbEngine::receive()
{
    char buffer[65536];
    const ssize_t n = recv(connectionFd_, buffer, sizeof buffer, 0);
    if (n > 0) {
        inbound_.append(buffer, size_t(n));
        return;
    }
    // 0 is an orderly hang-up. EAGAIN and EINTR only mean nothing was read this time. Bytes
    // received earlier stay in inbound_ for later IN transfers.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(connectionFd_);
        connectionFd_ = -1;
    }
}

// Sends as much of the oldest OUT transfer as the socket takes and remembers the progress in
// frontWritten_, so one transfer may need several rounds. With length 100 and shortWrite 10, only
// 10 bytes go out and the transfer completes with an actual length of 10.
void SimUsbEngine::sendFront()
{
    SimTransfer *front = outs_.front();
    libusb_transfer &transfer = front->transfer;
    int stopAt = transfer.length;
    {
        std::lock_guard<std::mutex> hold(port_->faultLock);
        SimEndpointFaults &faults = port_->endpointFaults[transfer.endpoint];
        if (faults.shortWrite >= 0 && faults.shortWrite < stopAt)
            stopAt = faults.shortWrite;
    }
    if (frontWritten_ < size_t(stopAt)) {
        // MSG_NOSIGNAL turns a hung-up tablet into an error return; without it SIGPIPE could end
        // the process.
        const ssize_t n = send(connectionFd_, transfer.buffer + frontWritten_, size_t(stopAt) - frontWritten_,
                               MSG_NOSIGNAL);
        if (n > 0)
            frontWritten_ += size_t(n);
    }
    if (frontWritten_ < size_t(stopAt))
        return;
    // The short write is used up only if it really cut the transfer; a limit at or above the
    // length stays armed for a later one.
    if (stopAt < transfer.length) {
        std::lock_guard<std::mutex> hold(port_->faultLock);
        port_->endpointFaults[transfer.endpoint].shortWrite = -1;
    }
    const int written = int(frontWritten_);
    frontWritten_ = 0;
    finish(outs_, front, LIBUSB_TRANSFER_COMPLETED, written);
}

// The order decides how a transfer ends when several reasons apply. Unplugging beats everything,
// cancelled transfers leave before data could be given to them, and data that has arrived is
// delivered before deadlines are checked.
void SimUsbEngine::settle()
{
    if (!port_->attached.load()) {
        failAll(LIBUSB_TRANSFER_NO_DEVICE);
        return;
    }
    for (auto *pending : {&ins_, &outs_}) {
        for (size_t i = 0; i < pending->size();) {
            SimTransfer *transfer = (*pending)[i];
            if (!transfer->cancelled) {
                ++i;
                continue;
            }
            // finish erases the entry, so i already points at the next one.
            finish(*pending, transfer, LIBUSB_TRANSFER_CANCELLED, 0);
        }
    }
    // Each call ends at most one transfer. With two forced stalls and three transfers waiting on
    // that endpoint, the oldest two stall and the third stays queued.
    while (completeForced(ins_) || completeForced(outs_)) {
    }
    deliverInbound();
    expire();
}

// Forced error statuses take the oldest transfer of their endpoint at once.
bool SimUsbEngine::completeForced(std::deque<SimTransfer *> &pending)
{
    for (SimTransfer *transfer : pending) {
        int status;
        {
            std::lock_guard<std::mutex> hold(port_->faultLock);
            SimEndpointFaults &faults = port_->endpointFaults[transfer->transfer.endpoint];
            status = faults.forcedTimes > 0 ? faults.forcedStatus : -1;
            // Completed and timed out are left for finish, which applies them when the transfer
            // ends by itself.
            if (status < 0 || status == LIBUSB_TRANSFER_COMPLETED || status == LIBUSB_TRANSFER_TIMED_OUT)
                continue;
            --faults.forcedTimes;
        }
        finish(pending, transfer, libusb_transfer_status(status), 0);
        // finish has changed the deque, which invalidates the loop's iterators, so the search must
        // start afresh.
        return true;
    }
    return false;
}

// Hands received bytes to IN transfers in submission order, whatever their endpoint. With 20000
// bytes waiting and transfers of 16384, the first gets 16384 and the second completes short with
// 3616.
void SimUsbEngine::deliverInbound()
{
    while (!inbound_.empty() && !ins_.empty()) {
        SimTransfer *transfer = ins_.front();
        const size_t n = std::min(inbound_.size(), size_t(transfer->transfer.length));
        std::copy(inbound_.begin(), inbound_.begin() + ptrdiff_t(n), transfer->transfer.buffer);
        inbound_.erase(0, n);
        finish(ins_, transfer, LIBUSB_TRANSFER_COMPLETED, int(n));
    }
}

// An OUT transfer that times out carries what the tablet took of it.
void SimUsbEngine::expire()
{
    const auto now = Clock::now();
    for (auto *pending : {&ins_, &outs_}) {
        for (size_t i = 0; i < pending->size();) {
            SimTransfer *transfer = (*pending)[i];
            if (!transfer->hasDeadline || transfer->deadline > now) {
                ++i;
                continue;
            }
            int actual = 0;
            // Only the front can be partly written. Its count is read before finish, which resets
            // it; the next transfer to reach index 0 then reports 0.
            if (pending == &outs_ && i == 0) {
                actual = int(frontWritten_);
                frontWritten_ = 0;
            }
            finish(*pending, transfer, LIBUSB_TRANSFER_TIMED_OUT, actual);
        }
    }
}

// Ends every queued transfer, oldest first within each direction. The loop terminates because
// finish removes the transfer even when its cancel is stuck.
void SimUsbEngine::failAll(libusb_transfer_status status)
{
    frontWritten_ = 0;
    for (auto *pending : {&ins_, &outs_})
        while (!pending->empty())
            finish(*pending, pending->front(), status, 0);
}

void SimUsbEngine::finish(std::deque<SimTransfer *> &pending, SimTransfer *transfer, libusb_transfer_status status,
                          int actual)
{
    // Whatever ends the front OUT transfer ends its partial write too.
    if (&pending == &outs_ && pending.front() == transfer)
        frontWritten_ = 0;
    pending.erase(std::find(pending.begin(), pending.end(), transfer));
    {
        std::lock_guard<std::mutex> hold(port_->faultLock);
        // A stuck cancel leaves the queue with inFlight still set and no callback queued, so
        // submitting it again answers busy and its deadline no longer counts.
        if (transfer->cancelled && port_->cancelsStuck) {
            port_->stuckCancels.push_back(transfer);
            return;
        }
        SimEndpointFaults &faults = port_->endpointFaults[transfer->transfer.endpoint];
        // Swaps one natural ending for the forced one but keeps the byte count: a read of 512
        // bytes forced to time out reports a time-out with 512 bytes. Cancelled transfers do not
        // use up the fault.
        if (!transfer->cancelled && faults.forcedTimes > 0 &&
            (faults.forcedStatus == LIBUSB_TRANSFER_COMPLETED || faults.forcedStatus == LIBUSB_TRANSFER_TIMED_OUT) &&
            (status == LIBUSB_TRANSFER_COMPLETED || status == LIBUSB_TRANSFER_TIMED_OUT)) {
            status = libusb_transfer_status(faults.forcedStatus);
            --faults.forcedTimes;
        }
    }
    transfer->transfer.status = status;
    transfer->transfer.actual_length = actual;
    // Called after faultLock is released, because simDeliver locks it again and std::mutex is not
    // recursive.
    simDeliver(*port_, transfer);
}

} // namespace winshim
