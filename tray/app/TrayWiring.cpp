#include "tray/app/TrayWiring.h"

#include "tray/app/ConsoleLine.h"
#include "tray/app/EngineHost.h"
#include "tray/app/InstanceGuard.h"
#include "tray/app/QuitEventFilter.h"
#include "tray/app/RunFlags.h"
#include "tray/app/TimerResolution.h"
#include "tray/app/Tray.h"
#include "tray/diagnostics/DebugStore.h"
#include "tray/ui/NativeHelper.h"

#include <QCoreApplication>

namespace {

// A tablet that has gone takes its panel with it.
void forgetClients(Tray &tray, int count)
{
    holdTimerResolution(count > 0);
    tray.setClients(count);
    if (count != 0)
        return;
    tray.setHasSorvanta(false);
    tray.setHasWarmth(false);
    tray.setPortrait(false);
}

void connectLifecycle(EngineHost &engineHost, Tray &tray, RunFlags &flags, QCoreApplication &app)
{
    QObject::connect(&engineHost, &EngineHost::quitReady, &app, [] {
        NativeHelper::hideMenu();
        QCoreApplication::quit();
    });
    QObject::connect(&engineHost, &EngineHost::starting, &tray, [&tray] {
        tray.setState(Tray::Starting);
        tray.setClients(0);
        tray.setRealIP(QString(), 0);
    });
    // A server that ends with clients counted (a crash mid-session) must not leave their hold behind.
    QObject::connect(&engineHost, &EngineHost::stopped, &tray, [&tray, &flags] {
        if (flags.quitting)
            return;
        tray.setState(Tray::Stopped);
        forgetClients(tray, 0);
        tray.setRealIP(QString(), 0);
    });
    QObject::connect(&engineHost, &EngineHost::started, &tray,
                     [&tray](const QString &ip, int port, const QString &hostname, const QString &kind, bool supported) {
                         tray.setRealIP(ip, port);
                         tray.setBeaconInfo(hostname, kind, supported);
                         tray.setState(Tray::Running);
                         tray.clearPortConflict();
                     });
}

void connectClientEvents(EngineHost &engineHost, Tray &tray)
{
    QObject::connect(&engineHost, &EngineHost::beaconIP, &tray,
                     [&tray](const QString &ip) { tray.setRealIP(ip, tray.realPort()); });
    QObject::connect(&engineHost, &EngineHost::beaconSupportedChanged, &tray, [&tray](bool supported) {
        tray.setBeaconInfo(tray.beaconHostname(), tray.beaconKind(), supported);
    });
    QObject::connect(&engineHost, &EngineHost::clientCountChanged, &tray,
                     [&tray](int count) { forgetClients(tray, count); });
    QObject::connect(&engineHost, &EngineHost::clientBacklight, &tray, [&tray](int level) { tray.setBacklight(level); });
    QObject::connect(&engineHost, &EngineHost::clientWarmth, &tray, [&tray](int warmth) {
        tray.setHasSorvanta(true);
        if (warmth == 255) {
            tray.setHasWarmth(false);
            return;
        }
        tray.setHasWarmth(true);
        tray.setWarmth(warmth);
    });
    QObject::connect(&engineHost, &EngineHost::clientOrientation, &tray,
                     [&tray](bool portrait) { tray.setPortrait(portrait); });
}

void connectRequests(EngineHost &engineHost, Tray &tray, DebugStore &debugStore, RunFlags &flags,
                     QCoreApplication &app)
{
    QObject::connect(&tray, &Tray::reqStart, &engineHost, [&engineHost] { engineHost.start(); });
    QObject::connect(&tray, &Tray::reqStop, &engineHost, [&engineHost] { engineHost.stop(); });
    QObject::connect(&tray, &Tray::reqRestart, &engineHost, [&engineHost] { engineHost.restart(); });
    QObject::connect(&debugStore, &DebugStore::captureRequested, &engineHost, [&engineHost](uint displayID) {
        engineHost.send(QStringLiteral("CAPTURE_DISPLAY %1").arg(displayID));
    });
    QObject::connect(&tray, &Tray::reqQuit, &app, [&flags, &engineHost] {
        printConsoleLine(QStringLiteral("[tray] quit requested"));
        runQuitSequence(flags, engineHost, false);
    });
}

} // namespace

void runQuitSequence(RunFlags &flags, EngineHost &engineHost, bool force)
{
    flags.quitting = true;
    NativeHelper::hideMenu();
    NativeHelper::removeIcon();
    engineHost.quit(force);
}

void connectServerHost(EngineHost &engineHost, Tray &tray, DebugStore &debugStore, RunFlags &flags,
                       QCoreApplication &app)
{
    connectLifecycle(engineHost, tray, flags, app);
    installQuitFilter(app, flags, engineHost);
    connectClientEvents(engineHost, tray);
    connectRequests(engineHost, tray, debugStore, flags, app);
}

// Both outlive the application object, on which the filter stays installed to the end.
void installQuitFilter(QCoreApplication &app, RunFlags &flags, EngineHost &engineHost)
{
    static std::function<bool()> callback;
    static QuitEventFilter filter;
    callback = [&flags, &engineHost] {
        if (flags.quitting)
            return false;
        printConsoleLine(QStringLiteral("[tray] quit requested"));
        runQuitSequence(flags, engineHost, false);
        return true;
    };
    filter.callback = &callback;
    app.installEventFilter(&filter);
}

void connectInstanceGuard(InstanceGuard &guard, Tray &tray, RunFlags &flags, EngineHost &engineHost)
{
    QObject::connect(&guard, &InstanceGuard::quitRequested, &tray, [&flags, &engineHost] {
        if (flags.quitting)
            return;
        printConsoleLine(QStringLiteral("[tray] quit requested"));
        runQuitSequence(flags, engineHost, false);
    });
}
