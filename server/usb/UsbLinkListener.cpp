#include "server/usb/UsbLinkListener.h"

#include "server/usb/UsbAoaHost.h"
#include "server/usb/UsbFault.h"
#include "server/usb/UsbLink.h"
#include "server/usb/UsbLog.h"
#include "server/usb/UsbSessionManager.h"

#include <algorithm>

namespace Vymora {

namespace {

constexpr int tickIntervalMs = 1000;

// A link on its way to the listener's thread. When the queued call never runs (the listener is gone
// first), the link goes with it instead of being lost.
using LinkInTransit = std::shared_ptr<std::unique_ptr<UsbLink>>;

} // namespace

UsbLinkListener::UsbLinkListener(QObject *parent) : ILinkListener(parent), host_(std::make_unique<UsbAoaHost>())
{
    host_->onPipeReady = [this](std::shared_ptr<UsbAoaPipe> pipe) {
        std::shared_ptr<IUsbPipe> shared = std::move(pipe);
        QMetaObject::invokeMethod(this, [this, shared] { onPipeReady(shared); }, Qt::QueuedConnection);
    };
    host_->onPipeLost = [this] { QMetaObject::invokeMethod(this, [this] { dropSession(); }, Qt::QueuedConnection); };
    host_->onStatus = [this](const UsbStatus &status) {
        uint64_t number = 0;
        {
            std::lock_guard<std::mutex> hold(statusLock_);
            latestStatus_ = status;
            number = ++statusCount_;
        }
        QMetaObject::invokeMethod(this, [this, status, number] { tell(status, number); }, Qt::QueuedConnection);
    };
    timer_.setInterval(tickIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &UsbLinkListener::onTick);
}

UsbLinkListener::~UsbLinkListener()
{
    close();
    host_.reset();
}

bool UsbLinkListener::listen(quint16)
{
    if (host_->isRunning())
        return true;
    if (!host_->start()) {
        error_ = QString::fromStdString(usbFaultMessage(host_->status().fault));
        return false;
    }
    timer_.start();
    UsbLog::info("listening for USB accessory connections");
    return true;
}

// The session is ended before the host stops: the Goodbye needs the pipe that stopping closes. The
// host searches no more from the start, though: a stopping server neither switches nor opens a device
// that comes or goes while the Goodbye drains.
void UsbLinkListener::close()
{
    timer_.stop();
    stopAccepting();
    dropSession();
    host_->stop();
}

void UsbLinkListener::stopAccepting()
{
    host_->stopSearching();
}

bool UsbLinkListener::isListening() const
{
    return host_->isRunning();
}

QString UsbLinkListener::errorString() const
{
    return error_;
}

// A session that ended while its link waited here is not handed over, though its closed notice may
// not have come yet: the Server would only start a session on a link that is already gone.
ILink *UsbLinkListener::nextPendingConnection()
{
    std::lock_guard<std::mutex> hold(lock_);
    while (!pending_.empty()) {
        std::unique_ptr<UsbLink> link = std::move(pending_.front());
        pending_.pop_front();
        if (link->isConnected())
            return link.release();
    }
    return nullptr;
}

UsbStatus UsbLinkListener::statusToTell()
{
    std::lock_guard<std::mutex> hold(statusLock_);
    toldCount_ = std::max(toldCount_, statusCount_);
    return latestStatus_;
}

// A report that a newer status told meanwhile has overtaken would step the tray back.
void UsbLinkListener::tell(const UsbStatus &status, uint64_t number)
{
    if (number <= toldCount_)
        return;
    toldCount_ = number;
    emit usbStatusChanged(status);
}

// The pipe is released by name: by the time a release is asked for, the host may hold a newer one.
void UsbLinkListener::onPipeReady(std::shared_ptr<IUsbPipe> pipe)
{
    dropSession();
    auto manager = std::make_unique<UsbSessionManager>(pipe);
    installCallbacks(*manager);
    if (!manager->start()) {
        UsbLog::error("could not start the USB session manager");
        manager.reset();
        host_->releasePipe(pipe.get());
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    manager_ = std::move(manager);
    managerPipe_ = std::move(pipe);
    ++managerNumber_;
}

void UsbLinkListener::installCallbacks(UsbSessionManager &manager)
{
    manager.sessionOpened = [this](UsbLink *link) {
        LinkInTransit held = std::make_shared<std::unique_ptr<UsbLink>>(link);
        QMetaObject::invokeMethod(this, [this, held] { onLinkReady(std::move(*held)); }, Qt::QueuedConnection);
    };
    manager.sessionClosed = [this](UsbLink *link) {
        QMetaObject::invokeMethod(this, [this, link] { onLinkClosed(link); }, Qt::QueuedConnection);
    };
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        number = managerNumber_ + 1;
    }
    manager.pipeClosed = [this, number] {
        QMetaObject::invokeMethod(this, [this, number] { onPipeClosed(number); }, Qt::QueuedConnection);
    };
}

// A session that ended before its link got here is not offered: the Server would only see it end.
void UsbLinkListener::onLinkReady(std::unique_ptr<UsbLink> link)
{
    if (!link->isConnected())
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        pending_.push_back(std::move(link));
    }
    emit newConnection();
}

// A link the Server has taken belongs to its session, which sees it detached and ends by itself.
void UsbLinkListener::onLinkClosed(UsbLink *link)
{
    std::unique_ptr<UsbLink> closed;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [link](const std::unique_ptr<UsbLink> &waiting) { return waiting.get() == link; });
        if (it == pending_.end())
            return;
        closed = std::move(*it);
        pending_.erase(it);
    }
}

// The notice of a manager that has been replaced or dropped since is stale: the host has already let
// go of its pipe, and releasing now would close the pipe that came after it.
void UsbLinkListener::onPipeClosed(uint64_t managerNumber)
{
    std::shared_ptr<IUsbPipe> pipe;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!manager_ || managerNumber != managerNumber_)
            return;
        pipe = managerPipe_;
    }
    host_->releasePipe(pipe.get());
}

void UsbLinkListener::onTick()
{
    UsbSessionManager *manager = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        manager = manager_.get();
    }
    if (manager)
        manager->tick();
}

void UsbLinkListener::dropSession()
{
    std::unique_ptr<UsbSessionManager> manager;
    std::shared_ptr<IUsbPipe> pipe;
    std::deque<std::unique_ptr<UsbLink>> pending;
    {
        std::lock_guard<std::mutex> hold(lock_);
        manager = std::move(manager_);
        pipe = std::move(managerPipe_);
        pending.swap(pending_);
    }
    // The manager says its Goodbye before the pending links go: a link that goes while its session is
    // open ends that session itself.
    if (manager)
        manager->stop();
    pending.clear();
}

} // namespace Vymora
