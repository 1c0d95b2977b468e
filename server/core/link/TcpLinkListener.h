#pragma once
#include "server/core/link/ILinkListener.h"

class QTcpServer;

namespace Vymora {

// Accepts TCP connections on every address (IPv4 and IPv6) and hands each one out as a TcpLink.
class TcpLinkListener : public ILinkListener {
    Q_OBJECT

public:
    explicit TcpLinkListener(QObject *parent = nullptr);
    ~TcpLinkListener() override;

    bool listen(quint16 port) override;
    void close() override;
    bool isListening() const override;
    bool usesPort() const override { return true; }
    QString errorString() const override;
    ILink *nextPendingConnection() override;

private:
    QTcpServer *server;
};

} // namespace Vymora
