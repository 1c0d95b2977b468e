// VymoraServer: prepares the process, reads the command line into the configuration, and runs the
// streaming server until a stop request ends the process.
#include "server/base/ServerConfig.h"
#include "server/core/link/TcpLinkListener.h"
#include "server/core/session/Server.h"
#include "server/host/ApplyOptions.h"
#include "server/host/Banner.h"
#include "server/host/Beacon.h"
#include "server/host/ColorMatrixPreScan.h"
#include "server/host/CrashReport.h"
#include "server/host/DeviceKind.h"
#include "server/host/DisplayLogStart.h"
#include "server/host/DpiAwareness.h"
#include "server/host/HostOutput.h"
#include "server/host/OneShotCommands.h"
#include "server/host/OptionTable.h"
#include "server/host/ServerForTray.h"
#include "server/host/Shutdown.h"
#include "server/host/StopEvent.h"
#include "server/host/TrayConnection.h"
#include "server/host/TrayEvents.h"
#include "server/host/TrayIpc.h"
#include "server/usb/UsbAoaHost.h"
#include "server/usb/UsbLinkListener.h"

#include "winapi.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>

#include <memory>

using namespace Vymora;

namespace {

// Started without a console and without arguments, the server runs as the tray would start it for
// the tablet: own protocol, server-side cursor, resize with cursor scaling, display helper.
void useDefaultArgumentsWithoutConsole(int &argc, char **&argv)
{
    // Both conditions must hold: no argument beyond the program name, and a standard input that is
    // not a terminal. Started from a console without arguments, the server keeps its empty command
    // line.
    if (argc != 1 || _isatty(_fileno(stdin)) != 0)
        return;
    // The strings and the pointer array are static because QCoreApplication keeps using argc and
    // argv after this function has returned.
    static char z[] = "-z", b[] = "-b", i[] = "-i", r[] = "-R", w[] = "1584", h[] = "1184", bang[] = "!",
                d[] = "-d";
    static char *vector[] = {argv[0], z, b, i, r, w, h, bang, d, nullptr};
    // Nine counts the program name and the eight arguments after it; the closing nullptr is not
    // counted, as in any argv.
    argc = 9;
    argv = vector;
}

void describeApplication(QCoreApplication &app)
{
    app.setApplicationName(QStringLiteral("Vymora server"));
    app.setOrganizationName(QStringLiteral("Halvorne"));
    app.setOrganizationDomain(QStringLiteral("halvorne.com"));
    app.setApplicationVersion(QStringLiteral("26.8.14"));
}

// The tablet shows the accessory's description and serial when it is switched over the cable: they
// name this PC as the beacon does on the network.
UsbLinkListener *addUsbListener(Server &server)
{
    // Both texts are set before the listener is created and added to the server, so it never runs
    // with them unset.
    usbAccessoryDescription() = cachedDeviceKind().toStdString();
    usbAccessorySerial() = localHostLabel().toStdString();
    auto *listener = new UsbLinkListener;
    server.addListener(listener);
    return listener;
}

// Both ways to a running beacon end here: main() after a normal start, and the tray's context in
// setup mode. The beacon is made active before it starts, so beaconActive already answers true
// while start() runs.
void startBeacon(Beacon *beacon)
{
    setActiveBeacon(beacon);
    beacon->start();
}

// The flags are copied from serverConfig() here, so the options must have been applied before, and
// later changes to the configuration do not reach the context. It holds plain pointers to the
// server, the beacon and the USB listener, which must stay alive while the tray can send commands.
TrayIpc::Context trayContext(ITrayServer &server, Beacon &beacon, uint16_t port, UsbLinkListener *usb)
{
    TrayIpc::Context context;
    context.server = &server;
    context.beacon = &beacon;
    context.port = port;
    context.shutdown = [] { requestShutdown(); };
    context.startBeacon = startBeacon;
    context.beaconActive = [] { return activeBeacon() != nullptr; };
    context.ownProtocol = serverConfig().ownProtocol;
    context.usb = serverConfig().usbEnabled;
    if (usb)
        context.usbStatus = [usb] { return usb->statusToTell(); };
    return context;
}

} // namespace

int main(int argc, char **argv)
{
    installCrashHandlers();
    setDpiAwareness();
    qunsetenv("OPENSSL_CONF");
    qputenv("OPENSSL_security_level", "0");
    // Must run before QCoreApplication is built, which takes argc by reference and reads its
    // arguments from argv.
    useDefaultArgumentsWithoutConsole(argc, argv);

    QCoreApplication app(argc, argv);
    describeApplication(app);

    QCommandLineParser parser;
    buildOptionTable(parser);
    QStringList arguments;
    // The pre-scan fills the list that the parser and applyOptions() work on, so it has to come
    // before both.
    if (!preScanColorMatrix(app.arguments(), arguments, serverConfig()))
        exitNow(1);
    // process() ends the program itself on an unknown option, so the code below sees only command
    // lines that parsed.
    parser.process(arguments);
    openDisplayLog();

    int oneShotExit = 0;
    // A one-shot command ends the process with its own exit code, before the priority is raised or
    // a port is read.
    if (runOneShotCommand(parser, oneShotExit))
        exitNow(oneShotExit);

    // A refusal is not fatal: the server goes on at its old priority, without the line.
    if (SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS))
        printLine(QStringLiteral("process priority raised (above normal)"));

    uint16_t port = 0;
    if (!applyOptions(parser, arguments, serverConfig()) || !parsePort(parser, port))
        exitNow(1);

    const QString trayName = parser.value(QStringLiteral("ipc"));
    installStopHandlers(parser.isSet(QStringLiteral("ipc")));
    watchStopEvent(raiseStopFlag);
    // A QTimer fires only from the event loop, so polling begins once app.exec() runs.
    std::unique_ptr<QTimer> stopFlagPoll(startStopFlagPoll());
    QLocalSocket *traySocket = trayName.isEmpty() ? nullptr : connectToTray(trayName, &app);
    // Connected before any line goes out: a tray that has already gone makes the first write fail, and
    // the socket reports the disconnection right there.
    if (traySocket) {
        QObject::connect(traySocket, &QLocalSocket::disconnected, [] {
            printLine(QStringLiteral("[host] tray disconnected, shutting down..."));
            requestShutdown();
        });
    }

    TrayIpc tray(traySocket);
    const bool setupMode = parser.isSet(QStringLiteral("setup-mode"));
    if (setupMode)
        tray.send(QStringLiteral("CAP_GRANTED"));

    Server server(port);
    setActiveServer(&server);
    // Listeners are added before server.start(), in setup mode too, where the start is left to a
    // tray command.
    server.addListener(new TcpLinkListener);
    UsbLinkListener *usbListener = serverConfig().usbEnabled ? addUsbListener(server) : nullptr;
    Beacon beacon(port);
    ServerForTray serverForTray(server);
    tray.setContext(trayContext(serverForTray, beacon, port, usbListener));

    if (setupMode) {
        printLine(QStringLiteral("[host] setup mode - waiting for IPC commands"));
    } else {
        printBanner(serverConfig().usbEnabled);
        if (!server.start()) {
            printErrorLine(QStringLiteral("failed to start server"));
            tray.sendStartFailure();
            exitNow(1);
        }
        printLine(QString());
        // The beacon starts only after the server has, so a failed start is never announced on the
        // network.
        if (serverConfig().ownProtocol)
            startBeacon(&beacon);
    }

    if (traySocket) {
        if (!setupMode)
            tray.sendStarted();
        connectTrayEvents(tray, beacon, server);
        if (usbListener)
            connectUsbState(tray, *usbListener);
        // Reading commands comes last, when the context is set and the event connections are made.
        tray.listen();
    }

    const int result = app.exec();
    // The active pointers refer to locals of main(), so they are cleared before those are
    // destroyed.
    setActiveBeacon(nullptr);
    setActiveServer(nullptr);
    return result;
}
