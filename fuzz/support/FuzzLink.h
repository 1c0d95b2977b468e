#pragma once
#include "fuzz/support/FuzzBuffer.h"
#include "server/core/link/ILink.h"
#include "server/core/link/TcpLinkStream.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace Vymora::Fuzz {

// A session's link to a client that has sent all of its bytes at once: the session reads them through
// the same typed reader a TCP link uses, and everything it writes is recorded. The client hangs up
// as soon as the session waits for more than it sent, or once the session has found nothing to read
// kIdlePolls times (a pushing session may never wait for input).
class FuzzLink : public ILink {
    Q_OBJECT

public:
    static constexpr int kIdlePolls = 64;

    FuzzLink(const uint8_t *data, size_t size);

    int state() const override { return open ? 1 : 0; }
    bool isConnected() const override { return open; }
    QString peerName() const override { return QStringLiteral("fuzz"); }
    int64_t bytesAvailable() override;
    int64_t read(char *data, int64_t max) override { return device.read(data, max); }
    int64_t peek(char *data, int64_t max) override { return device.peek(data, max); }
    QByteArray readAll() override { return device.readAll(); }
    int64_t write(const char *data, int64_t n) override;
    LinkStats stats() override { return LinkStats(); }
    void flush() override { out.flush(); }
    bool waitForReadyRead(int ms) override;
    bool waitForBytesWritten(int) override { return true; }
    void close() override { open = false; }
    void abort() override { open = false; }
    void tuneSocket() override {}
    IBuffer *buffer() override { return &out; }
    IStream *stream() override { return &reader; }
    void setByteOrder(int littleEndian) override;
    int byteOrder() const override { return out.isLittleEndian() ? 1 : 0; }
    bool isNetworkLink() const override { return true; }
    void moveToThread(QThread *) override {}
    void setReadyReadCallback(Callback) override {}
    void setDisconnectedCallback(Callback) override {}
    void setErrorCallback(ErrorCallback) override {}

    // What the session wrote.
    const std::vector<uint8_t> &written() const { return out.bytes; }

private:
    QByteArray input;
    QBuffer device;
    TcpLinkStream reader;
    FuzzBuffer out;
    int idlePolls = 0;
    bool open = true;
};

} // namespace Vymora::Fuzz
