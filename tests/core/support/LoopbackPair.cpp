/*
 * Builds connected socket pairs through a short-lived listener and offers blocking helpers for
 * them. When a step of makeLoopbackPair() fails, local stays null, which is how a caller can tell.
 */
#include "tests/core/support/LoopbackPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>

#include <sys/socket.h>

void ensureCoreApplication()
{
    // Static because QCoreApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

LoopbackPair makeLoopbackPair()
{
    ensureCoreApplication();
    QTcpServer server;
    LoopbackPair pair;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return pair;
    pair.peer = std::make_unique<QTcpSocket>();
    pair.peer->connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!pair.peer->waitForConnected(kWaitCeilingMs) || !server.waitForNewConnection(kWaitCeilingMs))
        return pair;
    QTcpSocket *accepted = server.nextPendingConnection();
    // The accepted socket is a child of the server, which would delete it on return.
    accepted->setParent(nullptr);
    pair.local.reset(accepted);
    return pair;
}

QByteArray readExactly(QTcpSocket &socket, qint64 n, int timeoutMs)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (out.size() < n && !deadline.hasExpired()) {
        // Waiting only when nothing is buffered matters: waitForReadyRead() waits for new data,
        // not for bytes already there.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += socket.read(n - out.size());
    }
    return out;
}

void resetOnClose(QTcpSocket &socket)
{
    // Lingering switched on with 0 seconds makes close drop unsent data and send a reset.
    const linger lingerNone{1, 0};
    setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &lingerNone, sizeof(lingerNone));
}
