#include "server/usb/UsbSessionManager.h"

#include "server/base/SteadyClock.h"
#include "server/usb/UsbFormat.h"
#include "server/usb/UsbLink.h"
#include "server/usb/UsbLinkBond.h"
#include "server/usb/UsbLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vymora {

namespace {

constexpr size_t rxReserve = 131072;
constexpr size_t compactAfter = 65536;
constexpr size_t dumpBytes = 32;
// How long stop lets the Goodbye take to leave before the owner may close the pipe.
constexpr int goodbyeDrainMs = 2000;

} // namespace

UsbSessionManager::UsbSessionManager(std::shared_ptr<IUsbPipe> pipe) : UsbSessionManager(std::move(pipe), Intervals())
{
}

UsbSessionManager::UsbSessionManager(std::shared_ptr<IUsbPipe> pipe, Intervals intervals)
    : pipe_(std::move(pipe)), intervals_(intervals), pipeBond_(std::make_shared<UsbLinkBond>(this))
{
    rx_.resize(rxReserve);
}

UsbSessionManager::~UsbSessionManager()
{
    stop();
    pipeBond_->waitUnused();
    for (const std::weak_ptr<UsbLinkBond> &weak : bonds_)
        if (std::shared_ptr<UsbLinkBond> bond = weak.lock())
            bond->waitUnused();
    sessionOpened = nullptr;
    sessionClosed = nullptr;
    pipeClosed = nullptr;
}

bool UsbSessionManager::start()
{
    if (!pipe_)
        return false;
    const std::shared_ptr<UsbLinkBond> bond = pipeBond_;
    pipe_->setOnReadable([bond] {
        if (UsbLinkBond::Use manager{bond.get()})
            manager->onReadable();
    });
    pipe_->setOnClosed([bond] {
        if (UsbLinkBond::Use manager{bond.get()})
            manager->onPipeClosed();
    });
    pipe_->setOnError([](int code) { UsbLog::warning("USB pipe error " + std::to_string(code)); });
    if (!pipe_->start()) {
        UsbLog::error("could not start the USB pipe");
        return false;
    }
    {
        MutexLock hold(lock_);
        lastRx_ = lastPing_ = steadyNowNs();
    }
    UsbLog::info("waiting for a client session");
    return true;
}

void UsbSessionManager::stop()
{
    if (closeSession(GoodbyeReason::Shutdown, true))
        pipe_->waitForDrain(goodbyeDrainMs);
    if (pipe_) {
        pipe_->setOnReadable(nullptr);
        pipe_->setOnClosed(nullptr);
        pipe_->setOnError(nullptr);
    }
    MutexLock hold(lock_);
    clearRx();
    state_.store(NoSession);
    magicSeen_.store(false);
}

void UsbSessionManager::onReadable()
{
    const size_t available = pipe_->available();
    if (available == 0)
        return;
    {
        MutexLock hold(lock_);
        if (rxOffset_ != 0 && rx_.size() - rxEnd_ < available)
            compactRx();
        // Grown, and so zero-filled, only when it must: the pipe's read fills the tail.
        if (rx_.size() - rxEnd_ < available)
            rx_.resize(std::max(rxEnd_ + available, 2 * rx_.size()));
        const size_t before = rxEnd_;
        const int64_t got = pipe_->read(rx_.data() + before, available);
        if (got <= 0)
            return;
        rxEnd_ += size_t(got);
        lastRx_ = steadyNowNs();
        if (UsbLog::level() >= 3)
            UsbLog::debug("rx " + std::to_string(got) + ": " +
                          usbHexDump(rx_.data() + before, size_t(got), dumpBytes));
    }
    processRx();
}

// A session opened by these bytes is handed over only once all of them have been handled: one that
// they end again (a Goodbye, a malformed frame or another Hello behind the Hello) is never offered.
void UsbSessionManager::processRx()
{
    UsbLink *opened = nullptr;
    while (takeAction(opened)) {
    }
    handOver(opened);
}

// One round of frame handling and the action it asked for; false once nothing more is to be done.
bool UsbSessionManager::takeAction(UsbLink *&opened)
{
    std::vector<Frame> outgoing;
    PendingAction action;
    {
        MutexLock hold(lock_);
        if (!checkStream())
            return false;
        if (!parseFrames())
            pending_ = PendingAction::Desync;
        action = pending_;
        pending_ = PendingAction::None;
        outgoing.swap(outgoing_);
    }
    writeOutgoing(outgoing);
    switch (action) {
    case PendingAction::None:
        return false;
    case PendingAction::Close:
        dropLink();
        return true;
    case PendingAction::Reopen:
        dropLink();
        opened = openSession();
        return true;
    case PendingAction::Open:
        opened = openSession();
        return true;
    case PendingAction::Desync: {
        UsbLog::warning("USB frame stream desynchronised; dropping session");
        closeSession(GoodbyeReason::ProtocolError, true);
        MutexLock hold(lock_);
        clearRx();
        magicSeen_.store(false);
        return false;
    }
    }
    return false;
}

// Until the stream has begun with the magic, anything else is some other protocol: dropped whole.
bool UsbSessionManager::checkStream()
{
    if (magicSeen_.load())
        return true;
    const size_t unread = rxEnd_ - rxOffset_;
    if (unread < 4)
        return false;
    if (std::memcmp(rx_.data() + rxOffset_, "VYM2", 4) != 0) {
        UsbLog::warning("unrecognised data on the USB pipe; ignoring " + std::to_string(unread) + " bytes");
        clearRx();
        return false;
    }
    magicSeen_.store(true);
    UsbLog::info("client speaks VYM2");
    return true;
}

bool UsbSessionManager::parseFrames()
{
    while (pending_ == PendingAction::None) {
        const size_t unread = rxEnd_ - rxOffset_;
        if (unread < usbFrameHeaderSize)
            return true;
        UsbFrameType type;
        uint32_t length;
        if (!readUsbFrameHeader(rx_.data() + rxOffset_, type, length))
            return false;
        if (unread < usbFrameHeaderSize + length)
            return true;
        handleFrame(type, rx_.data() + rxOffset_ + usbFrameHeaderSize, length);
        consume(usbFrameHeaderSize + length);
    }
    return true;
}

void UsbSessionManager::consume(size_t n)
{
    rxOffset_ += n;
    if (rxOffset_ == rxEnd_) {
        clearRx();
        return;
    }
    if (rxOffset_ >= compactAfter && rxOffset_ * 2 >= rxEnd_)
        compactRx();
}

void UsbSessionManager::compactRx()
{
    std::memmove(rx_.data(), rx_.data() + rxOffset_, rxEnd_ - rxOffset_);
    rxEnd_ -= rxOffset_;
    rxOffset_ = 0;
}

void UsbSessionManager::clearRx()
{
    rxOffset_ = 0;
    rxEnd_ = 0;
}

void UsbSessionManager::handleFrame(UsbFrameType type, const uint8_t *payload, uint32_t length)
{
    switch (type) {
    case UsbFrameType::Hello:
        if (length < 6) {
            UsbLog::warning("malformed Hello");
            return;
        }
        clientCaps_ = readLe32(payload + 2);
        UsbLog::info("client Hello: version " + std::to_string(readLe16(payload)) + ", caps " +
                     std::to_string(clientCaps_));
        pending_ = bond_ ? PendingAction::Reopen : PendingAction::Open;
        return;
    case UsbFrameType::Data:
        if (bond_ && length != 0)
            bond_->withLink([&](UsbLink *link) { link->pushRx(payload, length); });
        return;
    case UsbFrameType::Ping:
        if (length >= 8)
            outgoing_.push_back(usbFrame(UsbFrameType::Pong, payload, 8));
        return;
    case UsbFrameType::Goodbye:
        UsbLog::info(std::string("client said goodbye: ") + goodbyeWord(length ? payload[0] : 0));
        pending_ = PendingAction::Close;
        return;
    case UsbFrameType::HelloAck:
        UsbLog::debug("ignoring HelloAck from the client");
        return;
    case UsbFrameType::SessionError:
        UsbLog::warning("client reported a session error");
        pending_ = PendingAction::Close;
        return;
    default:
        return;
    }
}

UsbLink *UsbSessionManager::openSession()
{
    UsbLink *link;
    {
        MutexLock hold(lock_);
        if (bond_) {
            UsbLog::warning("a session is already open");
            return nullptr;
        }
        bond_ = std::make_shared<UsbLinkBond>(this);
        bonds_.push_back(bond_);
        link = new UsbLink(bond_);
        link_ = link;
        linkHandedOver_ = false;
        session_.fetch_add(1);
        state_.store(SessionOpen);
        lastRx_ = lastPing_ = throughputStamp_ = steadyNowNs();
        bytesSent_.store(0);
        dataFrames_.store(0);
    }
    writeControl(usbHelloAckFrame());
    UsbLog::info("session started");
    return link;
}

// Only the session's own link, and only while its session is still open: a link that was dropped
// before this was deleted by the drop.
void UsbSessionManager::handOver(UsbLink *link)
{
    {
        MutexLock hold(lock_);
        if (!link || link != link_)
            return;
        linkHandedOver_ = true;
    }
    if (sessionOpened)
        sessionOpened(link);
}

// Detaches the session's link without a Goodbye, once the session's Data being queued is in.
void UsbSessionManager::dropLink()
{
    EndedSession ended;
    {
        MutexLock sending(sendLock_);
        ended = takeSession();
    }
    letGo(ended);
}

UsbSessionManager::EndedSession UsbSessionManager::takeSession()
{
    MutexLock hold(lock_);
    EndedSession ended;
    ended.bond.swap(bond_);
    ended.link = link_;
    ended.handedOver = linkHandedOver_;
    link_ = nullptr;
    state_.store(NoSession);
    return ended;
}

// A link never handed over is still the manager's to delete: its receiver never heard of it.
void UsbSessionManager::letGo(const EndedSession &ended)
{
    if (!ended.bond)
        return;
    ended.bond->releaseManager();
    ended.bond->withLink([](UsbLink *l) { l->detach(); });
    if (!ended.handedOver) {
        delete ended.link;
        return;
    }
    if (sessionClosed)
        sessionClosed(ended.link);
}

// The Goodbye goes behind every Data frame of the session, and none follows it. A Goodbye whose write
// fails the pipe has the session ended by the closed callback, on this thread.
bool UsbSessionManager::closeSession(GoodbyeReason reason, bool sendGoodbye)
{
    bool said;
    EndedSession ended;
    {
        MutexLock sending(sendLock_);
        {
            MutexLock hold(lock_);
            if (!bond_)
                return false;
        }
        said = sendGoodbye && pipe_ && pipe_->isOpen();
        // A stopping server waits only so long for its Goodbye to drain: the updates still queued
        // for a session that ends now give way to it.
        const size_t dropped = said && reason == GoodbyeReason::Shutdown ? pipe_->dropUnsent() : 0;
        if (dropped)
            UsbLog::debug("the Goodbye goes ahead of " + std::to_string(dropped) + " queued bytes");
        if (said)
            writeControl(usbGoodbyeFrame(reason));
        ended = takeSession();
    }
    letGo(ended);
    return said;
}

// The link of an open session went on the server's side (the RFB connection ended): the tablet is
// told, as a TCP client would see its socket close. The link has stopped itself and stays with its
// owner; it is only let go of here.
void UsbSessionManager::linkEnded(const UsbLinkBond *bond)
{
    std::shared_ptr<UsbLinkBond> ended;
    {
        MutexLock sending(sendLock_);
        {
            MutexLock hold(lock_);
            if (!bond_ || bond_.get() != bond)
                return;
            ended.swap(bond_);
            link_ = nullptr;
            state_.store(NoSession);
        }
        UsbLog::info("the server ended the session");
        if (pipe_ && pipe_->isOpen())
            writeControl(usbGoodbyeFrame(GoodbyeReason::Normal));
    }
    ended->releaseManager();
}

void UsbSessionManager::onPipeClosed()
{
    UsbLog::info("USB pipe closed");
    // Without the send lock: nothing more reaches the tablet, and the write that failed the pipe may
    // hold it on this thread.
    letGo(takeSession());
    {
        MutexLock hold(lock_);
        clearRx();
        magicSeen_.store(false);
    }
    if (pipeClosed)
        pipeClosed();
}

void UsbSessionManager::tick()
{
    Frame ping;
    bool silent = false;
    uint64_t session;
    {
        MutexLock hold(lock_);
        if (state_.load() != SessionOpen || !bond_)
            return;
        session = session_.load();
        const int64_t now = steadyNowNs();
        logThroughput(now);
        const int64_t silence = now - lastRx_;
        if (silence >= intervals_.silenceLimitNs) {
            UsbLog::warning("no USB traffic for " + std::to_string(silence / 1000000000) +
                            "s; assuming the client is gone");
            silent = true;
        } else if ((clientCaps_ & usbKeepaliveCapability) && now - lastPing_ >= intervals_.pingPeriodNs) {
            lastPing_ = now;
            ping = usbPingFrame(uint64_t(now));
        }
    }
    if (silent) {
        closeSession(GoodbyeReason::Timeout, true);
        return;
    }
    if (ping.empty())
        return;
    MutexLock sending(sendLock_);
    if (state_.load() == SessionOpen && session_.load() == session)
        writeControl(ping);
}

void UsbSessionManager::logThroughput(int64_t now)
{
    const int64_t ms = (now - throughputStamp_) / 1000000;
    if (UsbLog::level() < 2 || ms < 1000)
        return;
    const uint64_t bytes = bytesSent_.exchange(0);
    const uint64_t frames = dataFrames_.exchange(0);
    throughputStamp_ = now;
    if (frames == 0)
        return;
    char line[160];
    std::snprintf(line, sizeof line, "tx %.1f MB/s in %llu writes of %llu KB avg, queued %lld KB",
                  double(bytes) / (double(ms) / 1000.0) / 1048576.0, (unsigned long long)frames,
                  (unsigned long long)((bytes / frames) >> 10), (long long)(queuedBytes() / 1024));
    UsbLog::info(line);
}

void UsbSessionManager::writeControl(const Frame &frame)
{
    if (pipe_)
        pipe_->writeWithoutWaiting(frame.data(), frame.size());
}

void UsbSessionManager::writeOutgoing(std::vector<Frame> &frames)
{
    for (const Frame &frame : frames)
        writeControl(frame);
}

int64_t UsbSessionManager::sendData(const uint8_t *data, int64_t len)
{
    const uint64_t session = session_.load();
    if (!pipe_ || state_.load() != SessionOpen)
        return -1;
    if (len <= 0)
        return 0;
    // One write per frame, so that frames from different threads never interleave.
    thread_local std::vector<uint8_t> frame;
    frame.resize(usbFrameHeaderSize + size_t(len));
    writeUsbFrameHeader(frame.data(), UsbFrameType::Data, uint32_t(len));
    std::memcpy(frame.data() + usbFrameHeaderSize, data, size_t(len));
    if (!pipe_->waitForRoom())
        return -1;
    MutexLock sending(sendLock_);
    // While this waited for room the session may have ended, and what ended it may be queued.
    if (state_.load() != SessionOpen || session_.load() != session)
        return -1;
    bytesSent_.fetch_add(uint64_t(len));
    dataFrames_.fetch_add(1);
    if (UsbLog::level() >= 3)
        UsbLog::debug("tx " + std::to_string(len) + ": " + usbHexDump(data, size_t(len), dumpBytes));
    return pipe_->writeWithoutWaiting(frame.data(), frame.size()) < 0 ? -1 : len;
}

size_t UsbSessionManager::queuedBytes() const
{
    return pipe_ ? pipe_->queuedBytes() : 0;
}

size_t UsbSessionManager::maxQueue() const
{
    return pipe_ ? pipe_->maxQueue() : 0;
}

bool UsbSessionManager::waitForDrain(int ms)
{
    return pipe_ ? pipe_->waitForDrain(ms) : false;
}

} // namespace Vymora
