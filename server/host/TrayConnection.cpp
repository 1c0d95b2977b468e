#include "server/host/TrayConnection.h"

#include "server/host/HostOutput.h"

#include <QLocalSocket>
#include <QThread>

namespace Vymora {

namespace {

constexpr int connectAttempts = 10;
constexpr int connectWaitMs = 500;
constexpr int retryPauseMs = 200;

} // namespace

QLocalSocket *connectToTray(const QString &serverName, QObject *parent)
{
    auto *socket = new QLocalSocket(parent);
    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        socket->connectToServer(serverName, QIODevice::ReadWrite);
        if (socket->waitForConnected(connectWaitMs)) {
            printLine(QStringLiteral("[host] connected to tray IPC"));
            return socket;
        }
        socket->abort();
        QThread::msleep(retryPauseMs);
    }
    printErrorLine(QStringLiteral("[host] failed connecting to tray"));
    delete socket;
    return nullptr;
}

} // namespace Vymora
