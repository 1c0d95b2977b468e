#pragma once
// The link of one USB client session: the session manager pushes the client's Data payloads into
// its receive queue and detaches it when the session ends; each flush of its buffer leaves as one
// Data frame. A link closed, aborted or destroyed on the server's side ends its session, as a closed
// socket would. Little-endian writes and big-endian reads until setByteOrder. Neither the link nor the
// manager calls into the other once it is gone (see UsbLinkBond).
#include "server/core/link/ByteQueue.h"
#include "server/core/link/ILink.h"
#include "server/usb/UsbLinkBuffer.h"
#include "server/usb/UsbLinkStream.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Vymora {

class UsbLinkBond;

class UsbLink : public ILink {
    Q_OBJECT
public:
    explicit UsbLink(std::shared_ptr<UsbLinkBond> bond, QObject *parent = nullptr);
    ~UsbLink() override;

    // From the manager, on the USB event thread.
    void pushRx(const uint8_t *data, size_t n);
    void detach();

    int state() const override;
    bool isConnected() const override;
    QString peerName() const override;
    int64_t bytesAvailable() override;
    int64_t read(char *data, int64_t max) override;
    int64_t peek(char *data, int64_t max) override;
    QByteArray readAll() override;
    int64_t write(const char *data, int64_t n) override;
    LinkStats stats() override;
    void flush() override;
    bool waitForReadyRead(int ms) override;
    Woken waitForInputOrWake(WakeEvent &wake, int ms) override;
    bool waitForBytesWritten(int ms) override;
    void close() override;
    void abort() override;
    void tuneSocket() override {}
    IBuffer *buffer() override { return &buffer_; }
    IStream *stream() override { return &stream_; }
    void setByteOrder(int littleEndian) override;
    int byteOrder() const override;
    bool isNetworkLink() const override { return false; }
    void moveToThread(QThread *) override {}
    void setReadyReadCallback(Callback callback) override;
    void setDisconnectedCallback(Callback callback) override;
    void setErrorCallback(ErrorCallback callback) override;

private:
    void endSession();
    void stopRunning();
    // Under the receive lock.
    void wakeSleeper();

    std::shared_ptr<UsbLinkBond> bond_; // null after abort
    UsbLinkStream stream_;
    UsbLinkBuffer buffer_;
    mutable std::mutex rxLock_;
    std::condition_variable rxCond_;
    ByteQueue rx_;
    // The session's event while it sleeps in waitForInputOrWake: a payload or the end sets it.
    WakeEvent *sleeper_ = nullptr;
    // A payload came since the session last slept: the session reads what is complete before it
    // sleeps, so only newer bytes can give it work (a message's first part alone cannot).
    bool rxArrived_ = false;
    std::atomic<bool> running_{true};
    std::atomic<bool> detached_{false};
    std::atomic<bool> ended_{false}; // the manager was told the link stopped
    std::mutex callbackLock_;
    Callback readyRead_;
    Callback disconnected_;
    ErrorCallback error_;
};

} // namespace Vymora
