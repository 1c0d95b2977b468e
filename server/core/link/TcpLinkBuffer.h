#pragma once
#include "server/core/link/ValueBuffer.h"

class QTcpSocket;

namespace Vymora {

class SocketWriter;

// Collects a session's outgoing bytes in a fixed 102400-byte array and flushes them to the socket's
// SocketWriter, or, before there is one, through the socket itself. A full buffer is flushed before
// the next byte is stored, so a value may be split across two flushes; the byte stream is the same.
class TcpLinkBuffer : public ValueBuffer {
public:
    static constexpr int capacity = 102400;

    explicit TcpLinkBuffer(QTcpSocket *socket) : socket(socket) {}

    void setWriter(SocketWriter *w) { writer = w; }
    // Forgets the socket and every buffered or counted byte.
    void detach();

    int writeRaw(const void *data, int n) override;
    void flush() override;
    int64_t pending() const override { return pendingBytes; }
    int64_t totalWritten() const override { return flushedBytes + pendingBytes; }
    bool isOpen() const override;

private:
    void flushBuffered();

    QTcpSocket *socket;
    SocketWriter *writer = nullptr;
    char bytes[capacity];
    int64_t pendingBytes = 0;
    int64_t flushedBytes = 0;
};

} // namespace Vymora
