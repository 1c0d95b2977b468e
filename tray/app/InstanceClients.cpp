#include "tray/app/InstanceClients.h"

#include "tray/app/InstanceGuard.h"

#include <QElapsedTimer>
#include <QLocalSocket>

namespace {

const int connectWaitMs = 1000;
const int writeWaitMs = 1000;
const int replyWaitMs = 2000;
const int disconnectPollMs = 200;

bool connectAndSend(QLocalSocket &socket, const QByteArray &line)
{
    socket.connectToServer(InstanceGuard::name, QIODevice::ReadWrite);
    if (!socket.waitForConnected(connectWaitMs))
        return false;
    socket.write(line);
    socket.flush();
    socket.waitForBytesWritten(writeWaitMs);
    return true;
}

// The first reply line, trimmed; null when none came within waitMs.
QString replyLine(QLocalSocket &socket, int waitMs)
{
    if (!socket.canReadLine() && !socket.waitForReadyRead(waitMs))
        return QString();
    return QString::fromUtf8(socket.readLine().trimmed());
}

// The running copy's end of the connection closes only when its process ends.
int waitUntilGone(QLocalSocket &socket, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QLocalSocket::UnconnectedState) {
        if (timer.elapsed() > timeoutMs)
            return QuitRefused;
        socket.waitForDisconnected(disconnectPollMs);
    }
    return QuitStopped;
}

} // namespace

int requestQuit(int timeoutMs)
{
    QLocalSocket socket;
    if (!connectAndSend(socket, "QUIT\n"))
        return QuitNoTray;
    if (replyLine(socket, replyWaitMs) != QLatin1String("QUITTING"))
        return QuitNoAnswer;
    return waitUntilGone(socket, timeoutMs);
}

const char *quitOutcomeName(int outcome)
{
    switch (outcome) {
    case QuitStopped:
        return "stopped";
    case QuitNoTray:
        return "no-tray";
    case QuitNoAnswer:
        return "no-answer";
    case QuitRefused:
        return "refused";
    default:
        return "unknown";
    }
}

bool sendDisplayAction(const QString &action, int timeoutMs)
{
    QLocalSocket socket;
    if (!connectAndSend(socket, QStringLiteral("DISPLAY %1\n").arg(action).toUtf8()))
        return false;
    return replyLine(socket, timeoutMs) == QLatin1String("OK");
}
