// Vymora, the tray program: sets up its log, runs the one-shot commands, reads its settings and launch
// options, builds its QML windows and runs until a quit request has been carried out.
#include "tray/app/EngineHost.h"
#include "tray/app/InstanceClients.h"
#include "tray/app/InstanceGuard.h"
#include "tray/app/LaunchOptions.h"
#include "tray/app/PlatformStart.h"
#include "tray/app/PowerKeeper.h"
#include "tray/app/QmlLoading.h"
#include "tray/app/RunFlags.h"
#include "tray/app/TerminationSignal.h"
#include "tray/app/Tray.h"
#include "tray/app/TrayWiring.h"
#include "tray/base/ConsoleLine.h"
#include "tray/base/LoginItem.h"
#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"
#include "tray/diagnostics/AuditSnapshot.h"
#include "tray/diagnostics/DebugStore.h"
#include "tray/diagnostics/LayoutAudit.h"
#include "tray/diagnostics/UiProbe.h"
#include "tray/diagnostics/UiTrace.h"
#include "tray/tools/BuildReport.h"
#include "tray/tools/TrayStage.h"
#include "tray/tools/TrayStagePicker.h"
#include "tray/ui/GraphicsBackend.h"
#include "tray/ui/IconMode.h"
#include "tray/ui/NativeHelper.h"
#include "tray/ui/QmlEngineSetup.h"
#include "tray/ui/ShellActions.h"
#include "tray/ui/Skin.h"
#include "tray/ui/SkinChoice.h"
#include "tray/ui/SkinDefs.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>

namespace {

void describeApplication(QApplication &app)
{
    app.setApplicationName(QStringLiteral("Halvorne Vare"));
    app.setOrganizationName(QStringLiteral("Halvorne"));
    app.setOrganizationDomain(QStringLiteral("halvorne.com"));
    app.setApplicationVersion(QStringLiteral("26.8.14"));
    app.setQuitOnLastWindowClosed(false);
}

bool hasArgument(const QStringList &arguments, const char *name)
{
    return arguments.contains(QLatin1String(name));
}

// The text after prefix in the first argument that begins with it; false when none does.
bool prefixedArgument(const QStringList &arguments, const char *prefix, QString &rest)
{
    const QLatin1String start(prefix);
    for (const QString &argument : arguments) {
        if (argument.startsWith(start)) {
            rest = argument.mid(start.size());
            return true;
        }
    }
    return false;
}

// The one-shots that drive a running copy over its single-instance socket.
bool runInstanceClient(const QStringList &arguments, int &exitCode)
{
    QString action;
    if (hasArgument(arguments, "--quit")) {
        const int outcome = requestQuit(20000);
        printConsoleLine(QLatin1String(quitOutcomeName(outcome)));
        exitCode = outcome == QuitStopped || outcome == QuitNoTray ? 0 : 1;
    } else if (prefixedArgument(arguments, "--display-test=", action)) {
        const bool sent = sendDisplayAction(action, 2000);
        printConsoleLine(sent ? QStringLiteral("display-action-sent") : QStringLiteral("display-action-failed"));
        exitCode = sent ? 0 : 1;
    } else {
        return false;
    }
    TrayLog::flush();
    return true;
}

// The one-shot commands that end the process before the skin is chosen; true with the exit code when
// one ran.
bool runEarlyOneShot(const QStringList &arguments, int &exitCode)
{
    if (hasArgument(arguments, "--help") || hasArgument(arguments, "-h")) {
        printUsage();
        exitCode = 0;
        return true;
    }
    if (runInstanceClient(arguments, exitCode))
        return true;
    if (hasArgument(arguments, "--promote-tray")) {
        const bool promoted = promoteTrayIcon();
        if (promoted)
            storeSetting(settings(), settings().promoted, "icon/promoted", true);
        TrayLog::flush();
        exitCode = promoted ? 0 : 1;
        return true;
    }
    exitCode = 0;
    if (!runAuditDiffOption(arguments, exitCode))
        return false;
    TrayLog::flush();
    return true;
}

// The diagnostics tools and the setup preview run beside a normal copy, so they take no part in the
// one-copy rule.
bool claimsInstance(const LaunchOptions &launch, const UiProbe::Plan &probe, const TrayStage::Plan &stage,
                    const LayoutAudit::Plan &audit)
{
    return !launch.setupPreview && probe.seconds < 1 && !stage.enabled && !audit.audit && !audit.gallery;
}

double gridOf(const Skin &skin)
{
    return skin.metric().value(QStringLiteral("grid")).toDouble();
}

// Every argument after the first "--engine" rides along on each server start; the tray's own option
// tests still see them.
QStringList engineArguments(const QStringList &arguments)
{
    const int at = arguments.indexOf(QStringLiteral("--engine"));
    return at < 0 ? QStringList() : arguments.mid(at + 1);
}

void loadWindows(QQmlApplicationEngine &engine, Skin &shellSkin, Skin &nightSkin, const LayoutAudit::Plan &audit)
{
    buildSkinnedComponent(engine, QStringLiteral("Tray"), &shellSkin);
    buildSkinnedComponent(engine, QStringLiteral("Setup"), &nightSkin);
    engine.load(QUrl(QStringLiteral("qrc:/qml/%1.qml").arg(QStringLiteral("Debug"))));
    engine.load(QUrl(QStringLiteral("qrc:/qml/PortConflict.qml")));
    engine.load(QUrl(QStringLiteral("qrc:/qml/UsbNotice.qml")));
    if (!audit.gallery)
        return;
    engine.load(QUrl(QStringLiteral("qrc:/qml/Gallery.qml")));
    // The gallery shows the components as the popup draws them: in the popup skin's palette.
    if (!engine.rootObjects().isEmpty())
        shellSkin.pushPalette(engine.rootObjects().constLast());
}

// The stage without a shoot folder: the picker the user walks the states with.
void loadStagePicker(QQmlApplicationEngine &engine, EngineHost &engineHost, Tray &tray, QApplication &app)
{
    auto *picker = new TrayStage::Picker(
        &engineHost, &tray, [] { NativeHelper::openMenu(); }, &app);
    engine.rootContext()->setContextProperty(QStringLiteral("stage"), picker);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Stage.qml")));
}

} // namespace

int main(int argc, char **argv)
{
    TrayLog::init(argc, argv);
    GraphicsBackend::choose(argValue(argc, argv, "--gfx=", QStringLiteral("auto")));

    preparePlatform(argc, argv);
    QApplication app(argc, argv);
    platformStarted();
    describeApplication(app);
    installTerminationSignals();
    qputenv("QML_DISABLE_DISTANCEFIELD", "1");
    const QStringList arguments = QCoreApplication::arguments();
    parseSetOverrides(arguments);
    RunFlags flags;

    int exitCode = 0;
    if (runEarlyOneShot(arguments, exitCode))
        return exitCode;

    const QString skinName = chooseSkin(arguments);
    const SkinDefs::Definition *definition = SkinDefs::find(skinName);
    setSkinStyle(definition->style);
    chooseIconMode(argValue(argc, argv, "--icons=", QStringLiteral("auto")));
    Skin appSkin(*definition, Skin::app);
    Skin shellSkin(*definition, Skin::shell);
    Skin nightSkin(*definition, Skin::night);
    LayoutAudit::setSkin(appSkin.name(), gridOf(appSkin));
    logBuildInfo(appSkin, shellSkin);
    if (TrayLog::isDiagnose()) {
        TrayLog::flush();
        return 0;
    }

    LaunchOptions launch = parseLaunchOptions(arguments);
    const UiProbe::Plan probePlan = parseProbeOptions(arguments);
    const TrayStage::Plan stagePlan = parseStageOptions(arguments);
    const LayoutAudit::Plan auditPlan = parseAuditOptions(arguments);
    Settings &store = settings();
    logInfo("tray") << "launch " << describeLaunch(launch);
    if (!launch.command.isEmpty())
        return runLoginItemCommand(launch.command);
    // A refused removal has been reported; the reset goes on, as the user asked.
    if (launch.reset) {
        writeLoginItem(false);
        resetSettings(store);
        printConsoleLine(QStringLiteral("[tray] reset all settings to defaults"));
    }

    InstanceGuard guard;
    if (claimsInstance(launch, probePlan, stagePlan, auditPlan) && !guard.claim())
        return 0;
    // A hold left by an earlier run is undone only by the copy that owns the name: in any other copy
    // the record may be the live hold of the one that runs.
    if (guard.holdsName())
        PowerKeeper::restoreLeftoverLidHold();

    Tray tray(store);
    tray.setEngineArgs(engineArguments(arguments));
    tray.launchOptions = &launch;
    tray.createTrayIcon();
    DebugStore debugStore;
    EngineHost engineHost;
    engineHost.setDebugStore(&debugStore);
    engineHost.setArgumentProvider([&tray](const QString &ipcName) { return tray.serverArguments(ipcName); });
    if (!launch.setupPreview)
        refreshLoginItem();
    if (!launch.setupPreview && !store.complete)
        markSetupComplete(store, true);
    tray.autoEnableLaunchAtLogin();
    if (launch.setupPreview) {
        tray.setSetupPreview(true);
        tray.setSetupRequirements(7);
        tray.setSetupPhase(launch.previewPhase);
    }

    QQmlApplicationEngine engine;
    installSkinSelector(engine, skinName);
    registerGlyphProvider(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &tray);
    engine.rootContext()->setContextProperty(QStringLiteral("debugStore"), &debugStore);
    engine.rootContext()->setContextProperty(QStringLiteral("skin"), &appSkin);
    traceApplication();
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, reportQmlLoad);
    loadWindows(engine, shellSkin, nightSkin, auditPlan);
    if (stagePlan.enabled && !TrayStage::shoots(stagePlan))
        loadStagePicker(engine, engineHost, tray, app);
    tray.setEngine(&engine);

    QMetaObject::invokeMethod(
        &app, [&flags] { flags.loopRunning = true; }, Qt::QueuedConnection);
    QTimer poll;
    const RunObjects run{app, tray, engineHost, debugStore, guard, store, launch, flags, poll};
    wireNormalRun(run);
    poll.start(100);
    if (!launch.setupPreview && !stagePlan.enabled)
        engineHost.start();
    const UiProbe::Hooks hooks = runHooks(run);
    installProbeRectSource();
    TrayStage::shoot(stagePlan, engineHost, tray, hooks);
    UiProbe::run(probePlan, hooks);

    exitCode = app.exec();
    if (exitCode == 0 && UiProbe::failed())
        exitCode = 1;
    engineHost.shutdown();
    uiSummary();
    logInfo("tray") << "exit " << exitCode;
    TrayLog::flush();
    // The Advanced window was made on the QML engine, which goes before the tray: it goes first.
    tray.setEngine(nullptr);
    return exitCode;
}
