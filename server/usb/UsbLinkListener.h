#pragma once
// The server's listener for tablets on the USB cable. It owns the accessory host, builds one session
// manager on every pipe the host opens, and hands each client session's UsbLink to the Server like a
// newly accepted connection. At most one pipe, and so one manager and one session, exists at a time.
//
// Threads: the host's callbacks (its worker, or the thread that starts and stops it) and the manager's
// callbacks (the USB event thread) only post queued calls to the listener's thread, so the pending
// links, the current manager, the timer and the signal change there alone. The mutex guards the
// pending links and the manager pointer for nextPendingConnection and the tick, and is never held
// while a manager is stopped or deleted or while the host is called. The host's status callback also
// keeps the newest status under a lock of its own, for a line that must tell it at once.
#include "server/core/link/ILinkListener.h"
#include "server/usb/UsbStatus.h"

#include <QTimer>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Vymora {

class IUsbPipe;
class UsbAoaHost;
class UsbLink;
class UsbSessionManager;

class UsbLinkListener : public ILinkListener {
    Q_OBJECT

public:
    explicit UsbLinkListener(QObject *parent = nullptr);
    ~UsbLinkListener() override;

    // Starts the accessory host (the port means nothing on the cable); true when it already runs. When
    // the USB library will not start, errorString is the fault's user message.
    bool listen(quint16 port) override;
    void close() override;
    void stopAccepting() override;
    bool isListening() const override;
    bool usesPort() const override { return true; }
    QString errorString() const override;
    // The oldest session not taken yet, or null; the caller owns it.
    ILink *nextPendingConnection() override;

    // The host's newest status, for a "USB_STATE" line sent now: the reports older than it that are
    // still on their way to this thread are not emitted after it, so the tray's lines keep their order.
    // On the listener's thread.
    UsbStatus statusToTell();

    // What the host's pipe-ready callback comes to on this thread: a session manager on the pipe
    // replaces the current one. When the manager will not start, the pipe goes back to the host.
    void onPipeReady(std::shared_ptr<IUsbPipe> pipe);
    // Stops the current manager (its open session gets Goodbye Shutdown) and deletes it, then deletes
    // the links not taken yet, oldest first.
    void dropSession();

signals:
    void usbStatusChanged(Vymora::UsbStatus status);

private:
    void onTick();
    void tell(const UsbStatus &status, uint64_t number);
    void onLinkReady(std::unique_ptr<UsbLink> link);
    void onLinkClosed(UsbLink *link);
    void onPipeClosed(uint64_t managerNumber);
    void installCallbacks(UsbSessionManager &manager);

    std::unique_ptr<UsbAoaHost> host_;
    std::unique_ptr<UsbSessionManager> manager_;
    std::shared_ptr<IUsbPipe> managerPipe_; // the current manager's, to release it by name
    // Counts the managers made current, so that a late notice from one that is gone is known.
    uint64_t managerNumber_ = 0;
    QTimer timer_;
    std::deque<std::unique_ptr<UsbLink>> pending_;
    QString error_;
    mutable std::mutex lock_;
    // The host's newest report and how many it has made, as its callback saw them.
    std::mutex statusLock_;
    UsbStatus latestStatus_;
    uint64_t statusCount_ = 0;
    // The number of the newest report told, by usbStatusChanged or statusToTell; the listener's thread's.
    uint64_t toldCount_ = 0;
};

} // namespace Vymora
