/*
 * Gathers small writes so that the writer or socket gets them in larger pieces. Bytes count as
 * pending until a flush hands them on, then as flushed.
 */
#include "server/core/link/TcpLinkBuffer.h"

#include "server/core/link/SocketWriter.h"

#include <QTcpSocket>

#include <cstring>

namespace Vymora {

void TcpLinkBuffer::detach()
{
    socket = nullptr;
    writer = nullptr;
    pendingBytes = 0;
    flushedBytes = 0;
}

int TcpLinkBuffer::writeRaw(const void *data, int n)
{
    if (n <= 0)
        return 0;
    const char *from = static_cast<const char *>(data);
    int64_t left = n;
    while (left > 0) {
        // A buffer filled exactly waits for the next byte: 250000 bytes written to an empty one
        // cause two flushes of 102400 and leave 45200 pending.
        if (pendingBytes == capacity)
            flushBuffered();
        const int64_t room = capacity - pendingBytes;
        const int64_t take = left < room ? left : room;
        std::memcpy(bytes + pendingBytes, from, size_t(take));
        pendingBytes += take;
        from += take;
        left -= take;
    }
    return n;
}

void TcpLinkBuffer::flush()
{
    flushBuffered();
}

bool TcpLinkBuffer::isOpen() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

void TcpLinkBuffer::flushBuffered()
{
    if (pendingBytes == 0)
        return;
    const int64_t n = pendingBytes;
    // Cleared before the handover, so bytes that cannot be passed on are dropped and not retried.
    pendingBytes = 0;
    if (writer) {
        writer->enqueueBytes(bytes, n);
        flushedBytes += n;
        return;
    }
    if (!socket)
        return;
    const int64_t written = socket->write(bytes, n);
    if (written < 0) {
        socket->abort();
        return;
    }
    flushedBytes += written;
    socket->flush();
}

} // namespace Vymora
