#include "server/core/link/TcpLink.h"

#include "common/windows/HandleOwner.h"
#include "server/base/Log.h"
#include "server/core/link/SocketWriter.h"
#include "server/core/link/TcpStats.h"

#include "winapi.h"

#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <limits>

namespace Vymora {

namespace {

constexpr int typeOfServiceExpedited = 184; // DSCP 46 in the upper six bits
constexpr ULONG keepAliveTimeMs = 30000;
constexpr ULONG keepAliveIntervalMs = 10000;
// What the socket object takes in ahead of the session: more than the largest message that must be
// here whole (FixColourMapEntries, 384 KiB), while the rest of a client's burst waits in the system's
// buffers. Without a limit a client sending megabytes made the server hold all of them.
constexpr qint64 readAheadBytes = 512 * 1024;

// Refused, remote closed, access, resource and network errors reach the error callable.
bool isReportedError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::NetworkError:
        return true;
    default:
        return false;
    }
}

} // namespace

TcpLink::TcpLink(QTcpSocket *socket, QObject *parent)
    : ILink(parent), socket(socket), linkStream(socket), linkBuffer(socket)
{
    if (!socket)
        return;
    // The link owns the socket alone: no parent (a listener's, say) may delete it as well.
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::readyRead, this, &TcpLink::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &TcpLink::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &TcpLink::onError);
}

TcpLink::~TcpLink()
{
    dropReadEvent();
    stopWriter();
    dropSocket();
}

int TcpLink::state() const
{
    if (!socket || (writer && writer->isDead()))
        return 0;
    switch (socket->state()) {
    case QAbstractSocket::ConnectedState: return 1;
    case QAbstractSocket::ClosingState: return 2;
    default: return 0;
    }
}

QString TcpLink::peerName() const
{
    return socket ? socket->peerAddress().toString() : QString();
}

int64_t TcpLink::bytesAvailable()
{
    if (!socket)
        return 0;
    int64_t n = socket->bytesAvailable();
    if (n < 1) {
        socket->waitForReadyRead(0);
        n = socket->bytesAvailable();
    }
    return n;
}

int64_t TcpLink::read(char *data, int64_t max)
{
    return socket ? socket->read(data, max) : 0;
}

int64_t TcpLink::peek(char *data, int64_t max)
{
    return socket ? socket->peek(data, max) : 0;
}

QByteArray TcpLink::readAll()
{
    return socket ? socket->readAll() : QByteArray();
}

int64_t TcpLink::write(const char *data, int64_t n)
{
    if (!socket || n < 1)
        return 0;
    // The buffer takes int counts; longer writes go in parts rather than being cut short.
    for (int64_t done = 0; done < n;) {
        const int part = int(std::min<int64_t>(n - done, std::numeric_limits<int>::max()));
        linkBuffer.writeRaw(data + done, part);
        done += part;
    }
    linkBuffer.flush();
    return n;
}

LinkStats TcpLink::stats()
{
    LinkStats s;
    if (!socket)
        return s;
    s.queued = linkBuffer.pending() + socket->bytesToWrite();
    if (writer) {
        s.queued += writer->queued();
        s.stallUs = writer->stallUs();
    }
    s.outstanding = s.queued;
    const int fd = descriptor();
    if (fd != -1)
        tcpStats(meter, fd, s);
    return s;
}

void TcpLink::flush()
{
    linkBuffer.flush();
    if (socket && !writer)
        socket->flush();
}

bool TcpLink::waitForReadyRead(int ms)
{
    return socket && socket->waitForReadyRead(ms);
}

bool TcpLink::waitForBytesWritten(int ms)
{
    if (writer)
        return writer->waitEmpty(ms);
    return socket && socket->waitForBytesWritten(ms);
}

bool TcpLink::waitUntilQueuedBelow(int64_t bytes, int ms)
{
    if (writer)
        return writer->waitBelow(bytes, ms);
    return ILink::waitUntilQueuedBelow(bytes, ms);
}

void TcpLink::close()
{
    dropReadEvent();
    if (socket)
        socket->close();
}

void TcpLink::abort()
{
    dropReadEvent();
    stopWriter();
    dropSocket();
}

// One wait on the socket's event and the session's: whichever comes first ends it. The socket's event
// is set by the system while bytes wait in the socket (or its peer has gone), not by what the socket
// object already holds: the session reads all of that before it sleeps.
ILink::Woken TcpLink::waitForInputOrWake(WakeEvent &wake, int ms)
{
    if (!tieReadEvent())
        return ILink::waitForInputOrWake(wake, ms);
    const HANDLE objects[2] = {readEvent->get(), HANDLE(wake.handle())};
    switch (WaitForMultipleObjects(2, objects, FALSE, DWORD(std::max(ms, 0)))) {
    case WAIT_OBJECT_0: return Woken::Input;
    case WAIT_OBJECT_0 + 1: return Woken::Wake;
    default: return Woken::Timeout;
    }
}

// Tied again before every sleep. Windows keeps one kind of notice per socket: a request for window
// messages on it (how Qt's socket notifiers listen) would silently end the tie, and the session would
// sleep through its client's bytes. The socket's notifiers do not listen here - after moveToThread
// they belong to the session thread, which never dispatches window messages, so Qt never issues the
// request - but the wait must not rest on that. A fresh tie also sets the event at once when bytes
// are already waiting, so no notice can be lost between two sleeps.
bool TcpLink::tieReadEvent()
{
    const int fd = descriptor();
    if (fd == -1)
        return false;
    if (!readEvent) {
        auto event = std::make_unique<HandleOwner>(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!*event)
            return false;
        readEvent = std::move(event);
    }
    return WSAEventSelect(SOCKET(fd), readEvent->get(), FD_READ | FD_CLOSE) == 0;
}

// Before the socket closes: its descriptor may be handed out again, and must not stay tied to the event.
void TcpLink::dropReadEvent()
{
    if (!readEvent)
        return;
    const int fd = descriptor();
    if (fd != -1)
        WSAEventSelect(SOCKET(fd), nullptr, 0);
    readEvent.reset();
}

void TcpLink::tuneSocket()
{
    if (!socket)
        return;
    socket->setReadBufferSize(readAheadBytes);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    socket->setSocketOption(QAbstractSocket::TypeOfServiceOption, typeOfServiceExpedited);
    const int fd = descriptor();
    if (fd == -1)
        return;
    if (!writer) {
        writer = std::make_unique<SocketWriter>(fd);
        linkBuffer.setWriter(writer.get());
    }
    tcp_keepalive values{1, keepAliveTimeMs, keepAliveIntervalMs};
    DWORD returned = 0;
    if (WSAIoctl(SOCKET(fd), SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr, nullptr) != 0)
        logErr("keepalive WSAIoctl failed: %d", WSAGetLastError());
}

void TcpLink::setByteOrder(int littleEndian)
{
    linkBuffer.setLittleEndian(littleEndian != 0);
    linkStream.setLittleEndian(littleEndian != 0);
}

// The socket's notifiers go with it. The session thread never dispatches window messages, so they never
// ask Windows for notices on the socket, which would end the session's own tie (tieReadEvent).
void TcpLink::moveToThread(QThread *thread)
{
    if (!thread)
        return;
    setParent(nullptr);
    if (socket)
        socket->moveToThread(thread);
    QObject::moveToThread(thread);
}

void TcpLink::onReadyRead()
{
    if (readyReadCallback)
        readyReadCallback();
}

void TcpLink::onDisconnected()
{
    if (disconnectedCallback)
        disconnectedCallback();
}

void TcpLink::onError(QAbstractSocket::SocketError error)
{
    if (errorCallback && isReportedError(error))
        errorCallback(int(error));
}

int TcpLink::descriptor() const
{
    return socket ? int(socket->socketDescriptor()) : -1;
}

void TcpLink::stopWriter()
{
    std::unique_ptr<SocketWriter> stopping = std::move(writer);
    linkBuffer.setWriter(nullptr);
    stopping.reset();
}

// Forgets the socket and destroys it without letting it call back.
void TcpLink::dropSocket()
{
    std::unique_ptr<QTcpSocket> s = std::move(socket);
    if (!s)
        return;
    linkStream.setDevice(nullptr);
    linkBuffer.detach();
    s->blockSignals(true);
    s->disconnect();
    s->abort();
}

} // namespace Vymora
