/*
 * Presents one USB session as a byte-stream link. Received payloads enter through pushRx into a
 * queue under rxLock_ and leave through the read calls, while writes pass through buffer_. The
 * manager is reached through the bond, after a check that it is still there. A session ends either
 * from this side, where endSession tells the manager, or by detach, which runs the disconnected
 * callback instead. Callbacks have their own lock and run with neither lock held.
 */
#include "server/usb/UsbLink.h"

#include "server/usb/UsbLinkBond.h"
#include "server/usb/UsbSessionManager.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace Vymora {

UsbLink::UsbLink(std::shared_ptr<UsbLinkBond> bond, QObject *parent)
    : ILink(parent), bond_(std::move(bond)), stream_(this), buffer_(this, bond_)
{
    rx_.data.reserve(65536);
    if (bond_)
        bond_->setLink(this);
}

UsbLink::~UsbLink()
{
    endSession();
    if (bond_)
        bond_->releaseLink();
}

void UsbLink::pushRx(const uint8_t *data, size_t n)
{
    if (!data || n == 0)
        return;
    {
        std::lock_guard<std::mutex> hold(rxLock_);
        rx_.append(data, n);
        rxArrived_ = true;
        wakeSleeper();
    }
    rxCond_.notify_all();
    Callback readyRead;
    {
        // Copied under the lock and called outside it, so the callback may read or replace
        // callbacks without deadlock. One that is replaced meanwhile can still run once.
        std::lock_guard<std::mutex> hold(callbackLock_);
        readyRead = readyRead_;
    }
    if (readyRead)
        readyRead();
}

void UsbLink::detach()
{
    if (detached_.exchange(true))
        return;
    // Stopped before the callback, so code in it already sees the link as disconnected.
    stopRunning();
    Callback disconnected;
    {
        std::lock_guard<std::mutex> hold(callbackLock_);
        disconnected = disconnected_;
    }
    if (disconnected)
        disconnected();
}

// Once, and only when the session is still the manager's: a link the manager detached has nothing
// to tell it.
void UsbLink::endSession()
{
    if (!bond_ || detached_.load() || ended_.exchange(true))
        return;
    UsbLinkBond::Use manager(bond_.get());
    if (manager)
        manager->linkEnded(bond_.get());
}

void UsbLink::stopRunning()
{
    running_.store(false);
    {
        // Taking the lock after clearing running_ closes a gap: a waiter either sees false in its
        // check or is already asleep and gets the wake.
        std::lock_guard<std::mutex> hold(rxLock_);
        wakeSleeper();
    }
    rxCond_.notify_all();
}

int UsbLink::state() const
{
    return running_.load() ? 1 : 0;
}

bool UsbLink::isConnected() const
{
    return running_.load();
}

QString UsbLink::peerName() const
{
    return running_.load() ? QStringLiteral("USB") : QString();
}

int64_t UsbLink::bytesAvailable()
{
    std::lock_guard<std::mutex> hold(rxLock_);
    return int64_t(rx_.unread());
}

int64_t UsbLink::read(char *data, int64_t max)
{
    if (!data || max < 1)
        return 0;
    // running_ is not tested: bytes received before the end can still be read.
    std::lock_guard<std::mutex> hold(rxLock_);
    return int64_t(rx_.read(data, size_t(max)));
}

int64_t UsbLink::peek(char *data, int64_t max)
{
    if (!data || max < 1)
        return 0;
    std::lock_guard<std::mutex> hold(rxLock_);
    // With 5 unread and max 8, 5 are copied; the offset stays put, so the next read returns them
    // again.
    const size_t n = std::min(size_t(max), rx_.unread());
    std::memcpy(data, rx_.data.data() + rx_.readOffset, n);
    return int64_t(n);
}

QByteArray UsbLink::readAll()
{
    std::lock_guard<std::mutex> hold(rxLock_);
    QByteArray all(reinterpret_cast<const char *>(rx_.data.data() + rx_.readOffset), qsizetype(rx_.unread()));
    rx_.clear();
    return all;
}

int64_t UsbLink::write(const char *data, int64_t n)
{
    if (!bond_ || !running_.load())
        return -1;
    if (n < 1)
        return 0;
    buffer_.writeRaw(data, int(n));
    buffer_.flush();
    return n;
}

LinkStats UsbLink::stats()
{
    LinkStats stats;
    UsbLinkBond::Use manager(bond_.get());
    if (!manager)
        return stats;
    stats.queued = buffer_.pending() + int64_t(manager->queuedBytes());
    stats.sendBuffer = int64_t(manager->maxQueue());
    stats.outstanding = stats.queued;
    return stats;
}

void UsbLink::flush()
{
    buffer_.flush();
}

bool UsbLink::waitForReadyRead(int ms)
{
    std::unique_lock<std::mutex> hold(rxLock_);
    const auto ready = [&] { return !rx_.empty() || !running_.load(); };
    if (ms > 0)
        rxCond_.wait_for(hold, std::chrono::milliseconds(ms), ready);
    // Leftover bytes give true even after the link has stopped; with ms at 0 or below this only
    // looks.
    return !rx_.empty();
}

// The session sleeps on its own event alone; the manager's thread sets it for a payload or the end,
// under the receive lock, so that none comes between the look at the queue and the sleep.
ILink::Woken UsbLink::waitForInputOrWake(WakeEvent &wake, int ms)
{
    {
        std::lock_guard<std::mutex> hold(rxLock_);
        // Taking the flag uses up the arrival: bytes the caller left unread do not by themselves
        // end the next wait.
        if (std::exchange(rxArrived_, false) || !running_.load())
            return Woken::Input;
        sleeper_ = &wake;
    }
    const bool woken = wake.wait(ms);
    std::lock_guard<std::mutex> hold(rxLock_);
    sleeper_ = nullptr;
    // An arrival and an outside wake set the same event, so the flag decides, and input wins when
    // both happened.
    if (std::exchange(rxArrived_, false) || !running_.load())
        return Woken::Input;
    return woken ? Woken::Wake : Woken::Timeout;
}

// Call with rxLock_ held, which guards sleeper_.
void UsbLink::wakeSleeper()
{
    if (sleeper_)
        sleeper_->set();
}

bool UsbLink::waitForBytesWritten(int ms)
{
    if (!bond_)
        return false;
    buffer_.flush();
    UsbLinkBond::Use manager(bond_.get());
    return manager && manager->waitForDrain(ms);
}

void UsbLink::close()
{
    stopRunning();
    endSession();
}

void UsbLink::abort()
{
    stopRunning();
    endSession();
    // endSession needs the bond, so it has to come before this. With bond_ reset, later writes
    // give -1 and the destructor has nothing left to release.
    buffer_.forgetManager();
    if (bond_)
        bond_->releaseLink();
    bond_.reset();
}

void UsbLink::setByteOrder(int littleEndian)
{
    // Both are set together, because byteOrder reports the buffer's order alone.
    buffer_.setLittleEndian(littleEndian != 0);
    stream_.setLittleEndian(littleEndian != 0);
}

int UsbLink::byteOrder() const
{
    return buffer_.isLittleEndian() ? 1 : 0;
}

void UsbLink::setReadyReadCallback(Callback callback)
{
    std::lock_guard<std::mutex> hold(callbackLock_);
    readyRead_ = std::move(callback);
}

void UsbLink::setDisconnectedCallback(Callback callback)
{
    std::lock_guard<std::mutex> hold(callbackLock_);
    disconnected_ = std::move(callback);
}

void UsbLink::setErrorCallback(ErrorCallback callback)
{
    std::lock_guard<std::mutex> hold(callbackLock_);
    error_ = std::move(callback);
}

} // namespace Vymora
