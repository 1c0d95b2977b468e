// The tray's command lines as the server reads them: a tray on a real local socket sends the input
// and hangs up; the server's reader takes every line to a server that only answers.
#include "server/base/DisplayIntent.h"
#include "server/base/DisplayState.h"
#include "server/host/ITrayServer.h"
#include "server/host/TrayIpc.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Vymora;

namespace {

constexpr int kConnectWaitMs = 5000;
// A tray that has hung up leaves the reader nothing to wait for; a wait this long is a hang.
constexpr int kReadWaitMs = 5000;

// A started server with two sessions that accepts every request and does nothing.
class QuietServer : public ITrayServer {
public:
    bool start() override { return true; }
    bool isStarted() const override { return true; }
    int sessionCount() const override { return 2; }
    void applyDisplayIntent(const DisplayIntent &) override {}
    void refuseDisplayIntent(const DisplayIntent &, const QString &) override {}
    DisplayState displayState() const override { return DisplayState(); }
    DisplayIntent displayIntent() const override { return DisplayIntent(); }
    void sendBacklight(int) override {}
    void sendWarmth(int) override {}
    void setCaptureResize(unsigned, unsigned) override {}
    void restartCaptureForDisplaySwitch() override {}
};

QuietServer quietServer;
QLocalServer *trayListener = nullptr;

TrayIpc::Context context()
{
    TrayIpc::Context c;
    c.server = &quietServer;
    c.port = 5901;
    c.shutdown = [] {};
    c.startBeacon = [](Beacon *) {};
    c.beaconActive = [] { return false; };
    c.ownProtocol = true;
    return c;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "tray IPC fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "tray_ipc_fuzzer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    trayListener = new QLocalServer;
    const QString socketName = QStringLiteral("vymora-ipc-fuzz-%1").arg(QCoreApplication::applicationPid());
    QLocalServer::removeServer(socketName);
    if (!trayListener->listen(socketName))
        fail("the tray's socket would not listen");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto serverSide = std::make_unique<QLocalSocket>();
    serverSide->connectToServer(trayListener->serverName());
    if (!serverSide->waitForConnected(kConnectWaitMs) || !trayListener->waitForNewConnection(kConnectWaitMs))
        fail("the server could not reach the tray");
    std::unique_ptr<QLocalSocket> tray(trayListener->nextPendingConnection());
    TrayIpc ipc(serverSide.get());
    ipc.setContext(context());
    ipc.listen();

    tray->write(reinterpret_cast<const char *>(data), qint64(size));
    tray->disconnectFromServer();
    if (tray->state() != QLocalSocket::UnconnectedState && !tray->waitForDisconnected(kConnectWaitMs))
        fail("the tray could not hang up");
    while (serverSide->waitForReadyRead(kReadWaitMs)) {
    }
    if (serverSide->state() == QLocalSocket::ConnectedState)
        fail("the server never saw the tray hang up");
    return 0;
}
