#include "tray/app/TrayWiring.h"

#include "tray/app/DisplayAction.h"
#include "tray/app/DisplayCommand.h"
#include "tray/app/EngineHost.h"
#include "tray/app/InstanceGuard.h"
#include "tray/app/LaunchOptions.h"
#include "tray/app/QuitEventFilter.h"
#include "tray/app/RunFlags.h"
#include "tray/app/TerminationSignal.h"
#include "tray/app/TimerResolution.h"
#include "tray/app/Tray.h"
#include "tray/base/ConsoleLine.h"
#include "tray/base/Settings.h"
#include "tray/diagnostics/DebugStore.h"
#include "tray/diagnostics/UiTrace.h"
#include "tray/ui/NativeHelper.h"

#include <QGuiApplication>
#include <QTimer>

namespace {

// Started by the login item and not yet touched by the user: nothing may pop up on its own.
bool untouchedLoginLaunch(const LaunchOptions &launch)
{
    return launch.mode == 1 && !launch.userInteracted;
}

void quitOnRequest(RunFlags &flags, EngineHost &engineHost)
{
    printConsoleLine(QStringLiteral("[tray] quit requested"));
    runQuitSequence(flags, engineHost, false);
}

void connectApplication(const RunObjects &run)
{
    auto *gui = qobject_cast<QGuiApplication *>(&run.app);
    if (!gui)
        return;
    RunFlags &flags = run.flags;
    LaunchOptions &launch = run.launch;
    Tray &tray = run.tray;
    QObject::connect(
        gui, &QGuiApplication::applicationStateChanged, [&flags, &launch, &tray](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive || !flags.loopRunning || untouchedLoginLaunch(launch))
                return;
            if (tray.setupPhase() == Tray::PhaseNone)
                return;
            traceAction(QStringLiteral("setup"), QStringLiteral("reshow"), QStringLiteral("app became active"));
            NativeHelper::reshowSetup();
        });
}

void connectGuardRequests(const RunObjects &run)
{
    Tray &tray = run.tray;
    QObject::connect(&run.guard, &InstanceGuard::showRequested, &tray, [&tray] {
        tray.noteUserInteraction();
        if (tray.setupPhase() != Tray::PhaseNone)
            NativeHelper::reshowSetup();
        else
            NativeHelper::openMenu();
    });
    QObject::connect(&run.guard, &InstanceGuard::displayActionRequested, &tray,
                     [&tray](const QString &action) { applyDisplayAction(tray, action); });
}

// Both outlive the application object, on which the filter stays installed to the end.
void installQuitFilter(QCoreApplication &app, RunFlags &flags, EngineHost &engineHost)
{
    static std::function<bool()> callback;
    static QuitEventFilter filter;
    callback = [&flags, &engineHost] {
        if (flags.quitting)
            return false;
        quitOnRequest(flags, engineHost);
        return true;
    };
    filter.callback = &callback;
    app.installEventFilter(&filter);
}

void connectQuits(const RunObjects &run)
{
    RunFlags &flags = run.flags;
    EngineHost &engineHost = run.engineHost;
    QObject::connect(&engineHost, &EngineHost::quitReady, &run.app, [] {
        NativeHelper::hideMenu();
        QCoreApplication::quit();
    });
    installQuitFilter(run.app, flags, engineHost);
    QObject::connect(&run.guard, &InstanceGuard::quitRequested, &run.tray, [&flags, &engineHost] {
        if (!flags.quitting)
            quitOnRequest(flags, engineHost);
    });
}

// A tablet that has gone takes its panel with it.
void followClientCount(Tray &tray, int count)
{
    holdTimerResolution(count > 0);
    tray.setClients(count);
    if (count != 0)
        return;
    tray.setHasSorvanta(false);
    tray.setHasWarmth(false);
    tray.setPortrait(false);
}

// The setup flow moves on when the server it waited for comes up.
void advanceSetupOnStart(Tray &tray, int phase)
{
    if (phase == Tray::PhaseDirectBusy)
        tray.setSetupPhase(tray.setupNeedsDirect() ? Tray::PhaseDirectDone : Tray::PhaseComplete);
    else if (phase == Tray::PhasePortBusy)
        tray.setSetupPhase(Tray::PhasePortDone);
    else if (phase == Tray::PhasePort)
        tray.setSetupPhase(Tray::PhaseComplete);
}

void connectLifecycle(const RunObjects &run)
{
    Tray &tray = run.tray;
    RunFlags &flags = run.flags;
    QObject::connect(&run.engineHost, &EngineHost::starting, &tray, [&tray] {
        tray.setState(Tray::Starting);
        tray.setClients(0);
        tray.setRealIP(QString(), 0);
    });
    // A server that ends with clients counted (a crash mid-session) must not leave their hold behind.
    QObject::connect(&run.engineHost, &EngineHost::stopped, &tray, [&tray, &flags] {
        if (flags.quitting)
            return;
        tray.setState(Tray::Stopped);
        followClientCount(tray, 0);
        tray.setRealIP(QString(), 0);
    });
    QObject::connect(
        &run.engineHost, &EngineHost::started, &tray,
        [&tray](const QString &ip, int port, const QString &hostname, const QString &kind, bool supported) {
            const int phase = tray.setupPhase();
            tray.setRealIP(ip, port);
            tray.setBeaconInfo(hostname, kind, supported);
            tray.setState(Tray::Running);
            tray.clearPortConflict();
            advanceSetupOnStart(tray, phase);
        });
}

void connectClientEvents(const RunObjects &run)
{
    Tray &tray = run.tray;
    EngineHost &engineHost = run.engineHost;
    QObject::connect(&engineHost, &EngineHost::beaconIP, &tray,
                     [&tray](const QString &ip) { tray.setRealIP(ip, tray.realPort()); });
    QObject::connect(&engineHost, &EngineHost::beaconSupportedChanged, &tray, [&tray](bool supported) {
        tray.setBeaconInfo(tray.beaconHostname(), tray.beaconKind(), supported);
    });
    QObject::connect(&engineHost, &EngineHost::clientCountChanged, &tray,
                     [&tray](int count) { followClientCount(tray, count); });
    QObject::connect(&engineHost, &EngineHost::clientBacklight, &tray, [&tray](int level) { tray.setBacklight(level); });
    // 255 is the panel's way of saying its warmth cannot be set.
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
    QObject::connect(&engineHost, &EngineHost::clientDebugBeam, &tray,
                     [&tray](const QString &content) { tray.saveClientDebug(content); });
    QObject::connect(&engineHost, &EngineHost::clientDebugDropped, &tray, [&tray] { tray.noteClientDebugDropped(); });
}

// The capture permission was lost while the tray ran: the setup must run again for it.
void onPermissionLost(Tray &tray, Settings &s, const LaunchOptions &launch, EngineHost &engineHost)
{
    tray.setState(Tray::WaitingPermission);
    if (tray.setupPhase() != Tray::PhaseNone)
        return;
    const int capabilities = s.completedCapabilities < 0 ? 0 : (s.completedCapabilities & ~1);
    storeSetting(s, s.completedCapabilities, "setup/completedCapabilities", capabilities);
    markSetupComplete(s, false);
    tray.setSetupRequirements(1);
    if (untouchedLoginLaunch(launch)) {
        printConsoleLine(QStringLiteral("[tray] permission lost, deferring setup until the user opens the menu"));
        tray.deferSetup(true, Tray::PhaseConnecting, true);
        return;
    }
    printConsoleLine(QStringLiteral("[tray] permission lost at runtime, re-entering setup"));
    tray.setRememberIconPos(false);
    tray.setAutoAdvance(true);
    tray.setSetupPhase(Tray::PhaseConnecting);
    engineHost.restart();
}

void onCapabilityGranted(Tray &tray, EngineHost &engineHost)
{
    const int phase = tray.setupPhase();
    if (phase == Tray::PhaseConnecting || phase == Tray::PhaseCapBusy) {
        tray.setSetupPhase(Tray::PhaseCapDone);
    } else if (phase == Tray::PhasePort || phase == Tray::PhasePortBusy) {
        engineHost.send(QStringLiteral("SETUP_NETWORK"));
        engineHost.send(QStringLiteral("SETUP_DIRECT"));
    } else if (phase == Tray::PhaseNone) {
        tray.showToast(QStringLiteral("Screen capture granted"), 6000);
    }
}

void connectSetupEvents(const RunObjects &run)
{
    Tray &tray = run.tray;
    EngineHost &engineHost = run.engineHost;
    QObject::connect(&engineHost, &EngineHost::capNeeded, &tray, [&tray] {
        tray.setState(Tray::WaitingPermission);
        if (tray.setupPhase() == Tray::PhaseConnecting)
            tray.setSetupPhase(Tray::PhaseCap);
    });
    Settings &settings = run.settings;
    LaunchOptions &launch = run.launch;
    QObject::connect(&engineHost, &EngineHost::capWaiting, &tray, [&tray, &settings, &launch, &engineHost] {
        onPermissionLost(tray, settings, launch, engineHost);
    });
    QObject::connect(&engineHost, &EngineHost::capGranted, &tray,
                     [&tray, &engineHost] { onCapabilityGranted(tray, engineHost); });
    QObject::connect(&engineHost, &EngineHost::networkDone, &tray, [&tray] {
        if (tray.setupPhase() == Tray::PhaseNetworkBusy)
            tray.setSetupPhase(Tray::PhaseNetworkDone);
    });
    QObject::connect(&engineHost, &EngineHost::portConflict, &tray, [&tray, &launch](int port) {
        printConsoleLine(QStringLiteral("[tray] received PORT_CONFLICT on port %1").arg(port));
        tray.setState(Tray::WaitingPermission);
        tray.setPortConflict(port);
        tray.showPortConflict(untouchedLoginLaunch(launch));
    });
}

void connectDisplayEvents(const RunObjects &run)
{
    Tray &tray = run.tray;
    QObject::connect(&run.engineHost, &EngineHost::displayState, &tray, &Tray::applyDisplayState);
    QObject::connect(&run.engineHost, &EngineHost::usbState, &tray,
                     [&tray](int stage, int fault, bool remediable, const QString &message) {
                         tray.setUsbState(stage, fault, remediable, message);
                     });
}

void connectServerRequests(const RunObjects &run)
{
    Tray &tray = run.tray;
    EngineHost &host = run.engineHost;
    QObject::connect(&tray, &Tray::reqUsbQuery, &host, [&host] { host.send(QStringLiteral("USB_QUERY")); });
    QObject::connect(&tray, &Tray::reqStart, &host, [&host] { host.start(); });
    QObject::connect(&tray, &Tray::reqStop, &host, [&host] { host.stop(); });
    QObject::connect(&tray, &Tray::reqRestart, &host, [&host] { host.restart(); });
    QObject::connect(&tray, &Tray::reqDisplay, &host,
                     [&host](bool enabled, int w, int h, bool hidpi, bool mirror, int scale, qulonglong requestID,
                             const QString &origin) {
                         buildDisplayCommand(host, enabled, w, h, hidpi, mirror, scale, requestID, origin);
                     });
    DebugStore &store = run.debugStore;
    QObject::connect(&tray, &Tray::displayTrace, &store,
                     [&store](const QString &line) { store.recordDisplayTrace(line); });
    QObject::connect(&tray, &Tray::reqBacklight, &host,
                     [&host](int level) { host.send(QStringLiteral("BACKLIGHT %1").arg(level)); });
    QObject::connect(&tray, &Tray::reqWarmth, &host,
                     [&host](int warmth) { host.send(QStringLiteral("WARMTH %1").arg(warmth)); });
    QObject::connect(&tray, &Tray::reqRescale, &host,
                     [&host](int w, int h) { host.send(QStringLiteral("CAPTURE_RESIZE %1 %2").arg(w).arg(h)); });
    QObject::connect(&store, &DebugStore::captureRequested, &host,
                     [&host](uint displayID) { host.send(QStringLiteral("CAPTURE_DISPLAY %1").arg(displayID)); });
}

void connectTrayRequests(const RunObjects &run)
{
    Tray &tray = run.tray;
    EngineHost &host = run.engineHost;
    RunFlags &flags = run.flags;
    QObject::connect(&tray, &Tray::reqQuit, &run.app, [&flags, &host] { quitOnRequest(flags, host); });
    QObject::connect(&tray, &Tray::reqSetupCap, &host, [&host] { host.send(QStringLiteral("SETUP_CAP")); });
    QObject::connect(&tray, &Tray::reqSetupRetryCap, &host, [&host] { host.send(QStringLiteral("SETUP_RETRY_CAP")); });
    QObject::connect(&tray, &Tray::reqSetupNetwork, &host, [&host] { host.send(QStringLiteral("SETUP_NETWORK")); });
    QObject::connect(&tray, &Tray::reqSetupDirect, &host, [&host] { host.send(QStringLiteral("SETUP_DIRECT")); });
    QObject::connect(&tray, &Tray::reqRetryAfterPortConflict, &host, [&host] {
        if (host.isRunning())
            host.send(QStringLiteral("SETUP_DIRECT"));
        else
            host.start();
    });
}

// A signal handler may do nothing but set the flag; the quit itself runs here, on the GUI thread.
void connectTerminationPoll(const RunObjects &run)
{
    RunFlags &flags = run.flags;
    EngineHost &host = run.engineHost;
    QObject::connect(&run.poll, &QTimer::timeout, [&flags, &host] {
        if (!takeTerminationFlag())
            return;
        printConsoleLine(QStringLiteral("[tray] shutting down..."));
        runQuitSequence(flags, host, true);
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

void wireNormalRun(const RunObjects &run)
{
    connectApplication(run);
    connectGuardRequests(run);
    connectQuits(run);
    connectLifecycle(run);
    connectClientEvents(run);
    connectSetupEvents(run);
    connectDisplayEvents(run);
    connectServerRequests(run);
    connectTrayRequests(run);
    connectTerminationPoll(run);
}

UiProbe::Hooks runHooks(const RunObjects &run)
{
    UiProbe::Hooks hooks;
    hooks.openPopup = [] { NativeHelper::openMenu(); };
    hooks.closePopup = [] { NativeHelper::hideMenu(); };
    hooks.popupWindow = [] { return NativeHelper::menuWindow(); };
    hooks.popupVisible = [] { return NativeHelper::menuVisible(); };
    // The tray has no outside event that should make pending waits look again: the settling's own
    // poll, window events and swapped frames drive every wait.
    hooks.watch = [](std::function<void(bool)>) {};
    hooks.popupByGeometry = false;
    Tray &tray = run.tray;
    hooks.showAdvanced = [&tray](bool show) { tray.setAdvShow(show); };
    RunFlags &flags = run.flags;
    EngineHost &host = run.engineHost;
    hooks.quit = [&flags, &host] { runQuitSequence(flags, host, false); };
    return hooks;
}

void installProbeRectSource()
{
    UiProbe::setRectSource([](QWindow *window) {
        if (window && window == NativeHelper::menuWindow())
            return NativeHelper::menuScreenRect();
        return QRect();
    });
}
