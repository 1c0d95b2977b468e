#pragma once
#include "server/core/IBuffer.h"

class QTcpSocket;

namespace Vymora {

class SocketWriter;

// Collects a session's outgoing bytes in a fixed 102400-byte array and flushes them to the socket's
// SocketWriter, or, before there is one, through the socket itself. A full buffer is flushed before
// the next byte is stored, so a value may be split across two flushes; the byte stream is the same.
class TcpLinkBuffer : public IBuffer {
public:
    static constexpr int capacity = 102400;

    explicit TcpLinkBuffer(QTcpSocket *socket) : socket(socket) {}

    void setWriter(SocketWriter *w) { writer = w; }
    void setLittleEndian(bool on) { littleEndian = on; }
    bool isLittleEndian() const { return littleEndian; }
    // Forgets the socket and every buffered or counted byte.
    void detach();

    IBuffer &writeI64(int64_t v) override { return writeU64(uint64_t(v)); }
    IBuffer &writeU64(uint64_t v) override;
    IBuffer &writeI32(int32_t v) override { return writeU32(uint32_t(v)); }
    IBuffer &writeU32(uint32_t v) override;
    IBuffer &writeI16(int16_t v) override { return writeU16(uint16_t(v)); }
    IBuffer &writeU16(uint16_t v) override;
    IBuffer &writeI8(int8_t v) override { return writeU8(uint8_t(v)); }
    IBuffer &writeU8(uint8_t v) override;
    int writeRaw(const void *data, int n) override;
    void flush() override;
    int64_t pending() const override { return pendingBytes; }
    int64_t totalWritten() const override { return flushedBytes + pendingBytes; }
    bool isOpen() const override;

private:
    IBuffer &writeValue(uint64_t v, int width);
    void flushBuffered();

    QTcpSocket *socket;
    SocketWriter *writer = nullptr;
    char bytes[capacity];
    int64_t pendingBytes = 0;
    int64_t flushedBytes = 0;
    bool littleEndian = false;
};

} // namespace Vymora
