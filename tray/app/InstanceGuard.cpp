#include "tray/app/InstanceGuard.h"

#include "tray/base/ConsoleLine.h"

#include <QLocalServer>
#include <QLocalSocket>

const QString InstanceGuard::name = QStringLiteral("HalvorneLinkTray");

namespace {

const int handOverWaitMs = 1000;

void reply(QLocalSocket *socket, const char *line)
{
    socket->write(line);
    socket->flush();
}

} // namespace

InstanceGuard::InstanceGuard(QObject *parent) : QObject(parent) {}

InstanceGuard::~InstanceGuard()
{
    if (!m_server)
        return;
    m_server->close();
    QLocalServer::removeServer(name);
}

bool InstanceGuard::claim()
{
    if (handOver())
        return false;
    listen();
    return true;
}

bool InstanceGuard::holdsName() const
{
    return m_server != nullptr;
}

bool InstanceGuard::handOver()
{
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    if (!socket.waitForConnected(handOverWaitMs))
        return false;
    socket.write("SHOW\n");
    socket.flush();
    socket.waitForBytesWritten(handOverWaitMs);
    socket.disconnectFromServer();
    printConsoleLine(QStringLiteral("[tray] another instance is already running, handing over"));
    return true;
}

// Nothing answered, so a socket file left by a copy that died is stale and in the way.
void InstanceGuard::listen()
{
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    if (m_server->listen(name)) {
        connect(m_server, &QLocalServer::newConnection, this, &InstanceGuard::onNewConnection);
        return;
    }
    printConsoleError(QStringLiteral("[tray] could not claim the single-instance lock: ") + m_server->errorString());
    m_server->deleteLater();
    m_server = nullptr;
}

void InstanceGuard::onNewConnection()
{
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serveClient(socket); });
}

void InstanceGuard::serveClient(QLocalSocket *socket)
{
    while (socket->canReadLine())
        serveLine(socket, QString::fromUtf8(socket->readLine().trimmed()));
}

void InstanceGuard::serveLine(QLocalSocket *socket, const QString &line)
{
    if (line == QLatin1String("SHOW")) {
        printConsoleLine(QStringLiteral("[tray] second instance asked us to show"));
        emit showRequested();
    } else if (line == QLatin1String("QUIT")) {
        printConsoleLine(QStringLiteral("[tray] asked to quit over the single-instance socket"));
        reply(socket, "QUITTING\n");
        emit quitRequested();
    } else if (line.startsWith(QLatin1String("DISPLAY "))) {
        emit displayActionRequested(line.mid(8));
        reply(socket, "OK\n");
    }
}
