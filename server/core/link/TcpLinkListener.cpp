/*
 * Turns a Qt TCP server into a source of links: its newConnection signal is passed straight on,
 * and the receiver then collects waiting connections one by one.
 */
#include "server/core/link/TcpLinkListener.h"

#include "server/core/link/TcpLink.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace Vymora {

TcpLinkListener::TcpLinkListener(QObject *parent) : ILinkListener(parent), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &ILinkListener::newConnection);
}

TcpLinkListener::~TcpLinkListener()
{
    close();
}

bool TcpLinkListener::listen(quint16 port)
{
    return server->listen(QHostAddress::Any, port);
}

void TcpLinkListener::close()
{
    if (server->isListening())
        server->close();
}

bool TcpLinkListener::isListening() const
{
    return server->isListening();
}

QString TcpLinkListener::errorString() const
{
    return server->errorString();
}

ILink *TcpLinkListener::nextPendingConnection()
{
    QTcpSocket *socket = server->nextPendingConnection();
    // The link unparents the socket from the server and owns it alone; the link itself starts as
    // this listener's child.
    return socket ? new TcpLink(socket, this) : nullptr;
}

} // namespace Vymora
