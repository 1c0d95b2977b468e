#pragma once
#include "server/base/IBuffer.h"
#include "server/base/IStream.h"
#include "server/base/WakeEvent.h"
#include "server/core/link/LinkStats.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QThread;

namespace Vymora {

// What a client session talks to instead of a socket or a USB pipe: a typed reader and writer, raw
// byte operations, waits and the figures the send window paces by. A link without a transport
// answers neutrally: state 0, reads empty, waits false.
class ILink : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void()>;
    using ErrorCallback = std::function<void(int)>;

    using QObject::QObject;

    // 1 open, 2 closing, 0 anything else.
    virtual int state() const = 0;
    virtual bool isConnected() const = 0;
    virtual QString peerName() const = 0;
    virtual int64_t bytesAvailable() = 0;
    virtual int64_t read(char *data, int64_t max) = 0;
    virtual int64_t peek(char *data, int64_t max) = 0;
    virtual QByteArray readAll() = 0;
    // Puts n bytes through buffer() and flushes it.
    virtual int64_t write(const char *data, int64_t n) = 0;
    virtual LinkStats stats() = 0;
    virtual void flush() = 0;
    virtual bool waitForReadyRead(int ms) = 0;
    // Waits up to ms for the outgoing queue to empty.
    virtual bool waitForBytesWritten(int ms) = 0;
    // Waits up to ms until stats().queued is below bytes; true when it is.
    virtual bool waitUntilQueuedBelow(int64_t bytes, int ms);
    virtual void close() = 0;
    // Drops the transport at once; the link stays as an empty shell.
    virtual void abort() = 0;
    // Applies the transport's tuning; called once, on the session thread, before the first write.
    virtual void tuneSocket() = 0;
    virtual IBuffer *buffer() = 0;
    virtual IStream *stream() = 0;
    // 1 makes both the buffer and the stream little-endian, 0 big-endian.
    virtual void setByteOrder(int littleEndian) = 0;
    virtual int byteOrder() const = 0;
    virtual bool isNetworkLink() const = 0;
    // Moves the link and its transport objects to the session thread; nothing for a null thread.
    virtual void moveToThread(QThread *thread) = 0;
    virtual void setReadyReadCallback(Callback callback) = 0;
    virtual void setDisconnectedCallback(Callback callback) = 0;
    virtual void setErrorCallback(ErrorCallback callback) = 0;
    virtual void clearCallbacks();
    // What ended waitForInputOrWake.
    enum class Woken { Input, Wake, Timeout };
    // The session's one sleep: until the client's bytes can be read or the transport has closed, wake
    // is set (from any thread), or ms have passed. A link that cannot tell of its bytes sleeps at most
    // a short while, after which its session looks at it again.
    virtual Woken waitForInputOrWake(WakeEvent &wake, int ms);
};

} // namespace Vymora
