#pragma once
#include "server/core/link/GoodputMeter.h"
#include "server/core/link/ILink.h"
#include "server/core/link/TcpLinkBuffer.h"
#include "server/core/link/TcpLinkStream.h"

#include <QAbstractSocket>

#include <memory>

class QTcpSocket;

namespace Vymora {

class HandleOwner;
class SocketWriter;

// A client session's link over a TCP socket. Once tuneSocket() has run, every flush is a copy into
// the socket's SocketWriter, whose thread does the sending; a writer that died makes the link closed.
class TcpLink : public ILink {
    Q_OBJECT

public:
    TcpLink(QTcpSocket *socket, QObject *parent = nullptr);
    ~TcpLink() override;

    int state() const override;
    bool isConnected() const override { return state() == 1; }
    QString peerName() const override;
    int64_t bytesAvailable() override;
    int64_t read(char *data, int64_t max) override;
    int64_t peek(char *data, int64_t max) override;
    QByteArray readAll() override;
    int64_t write(const char *data, int64_t n) override;
    LinkStats stats() override;
    void flush() override;
    bool waitForReadyRead(int ms) override;
    bool waitForBytesWritten(int ms) override;
    bool waitUntilQueuedBelow(int64_t bytes, int ms) override;
    void close() override;
    void abort() override;
    void tuneSocket() override;
    IBuffer *buffer() override { return &linkBuffer; }
    IStream *stream() override { return &linkStream; }
    void setByteOrder(int littleEndian) override;
    int byteOrder() const override { return linkBuffer.isLittleEndian() ? 1 : 0; }
    bool isNetworkLink() const override { return true; }
    void moveToThread(QThread *thread) override;
    void setReadyReadCallback(Callback callback) override { readyReadCallback = std::move(callback); }
    void setDisconnectedCallback(Callback callback) override { disconnectedCallback = std::move(callback); }
    void setErrorCallback(ErrorCallback callback) override { errorCallback = std::move(callback); }
    Woken waitForInputOrWake(WakeEvent &wake, int ms) override;

private slots:
    void onReadyRead();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);

private:
    int descriptor() const;
    void stopWriter();
    // Ties the socket's event, which stands for its bytes to read and its close while the session
    // sleeps, to the socket.
    bool tieReadEvent();
    void dropReadEvent();
    void dropSocket();

    GoodputMeter meter;
    std::unique_ptr<SocketWriter> writer;
    std::unique_ptr<HandleOwner> readEvent;
    std::unique_ptr<QTcpSocket> socket;
    TcpLinkStream linkStream;
    TcpLinkBuffer linkBuffer;
    Callback readyReadCallback;
    Callback disconnectedCallback;
    ErrorCallback errorCallback;
};

} // namespace Vymora
