// Vymora, the tray program: sets up its log, runs the one-shot commands, reads its settings and launch
// options, builds its QML windows and runs until a quit request has been carried out.
#include "tray/app/BuildReport.h"
#include "tray/app/ConsoleLine.h"
#include "tray/app/LaunchOptions.h"
#include "tray/app/QmlLoading.h"
#include "tray/app/Settings.h"
#include "tray/app/TerminationSignal.h"
#include "tray/app/TrayLog.h"
#include "tray/diagnostics/DebugStore.h"
#include "tray/diagnostics/LayoutAudit.h"
#include "tray/diagnostics/TrayStage.h"
#include "tray/diagnostics/UiProbe.h"
#include "tray/diagnostics/UiTrace.h"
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
#include <QQuickStyle>
#include <QTimer>

namespace {

struct RunFlags {
    bool quitting = false;
    bool loopRunning = false;
};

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

// The one-shot commands that end the process before the skin is chosen; true with the exit code when
// one ran.
bool runEarlyOneShot(const QStringList &arguments, int &exitCode)
{
    if (hasArgument(arguments, "--help") || hasArgument(arguments, "-h")) {
        printUsage();
        exitCode = 0;
        return true;
    }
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

double gridOf(const Skin &skin)
{
    return skin.metric(QStringLiteral("grid")).toDouble();
}

// Until the server host exists nothing has to be waited for: the quit ends the loop at once.
void runQuitSequence(RunFlags &flags)
{
    flags.quitting = true;
    NativeHelper::hideMenu();
    NativeHelper::removeIcon();
    QCoreApplication::quit();
}

void loadWindows(QQmlApplicationEngine &engine, Skin &shellSkin, Skin &nightSkin, const LayoutAudit::Plan &audit)
{
    buildSkinnedComponent(engine, QStringLiteral("Tray"), &shellSkin);
    buildSkinnedComponent(engine, QStringLiteral("Setup"), &nightSkin);
    engine.load(QUrl(QStringLiteral("qrc:/qml/%1.qml").arg(QStringLiteral("Debug"))));
    engine.load(QUrl(QStringLiteral("qrc:/qml/PortConflict.qml")));
    engine.load(QUrl(QStringLiteral("qrc:/qml/UsbNotice.qml")));
    if (audit.gallery)
        engine.load(QUrl(QStringLiteral("qrc:/qml/Gallery.qml")));
}

} // namespace

int main(int argc, char **argv)
{
    TrayLog::init(argc, argv);
    GraphicsBackend::choose(argValue(argc, argv, "--gfx=", QStringLiteral("auto")));

    QApplication app(argc, argv);
    describeApplication(app);
    installTerminationSignals();
    qputenv("QML_DISABLE_DISTANCEFIELD", "1");
    const QStringList arguments = QCoreApplication::arguments();
    parseSetOverrides(arguments);

    int exitCode = 0;
    if (runEarlyOneShot(arguments, exitCode))
        return exitCode;

    const QString skinName = chooseSkin(arguments);
    const SkinDefs::Definition *definition = SkinDefs::find(skinName);
    if (!definition->style.isEmpty())
        QQuickStyle::setStyle(definition->style);
    chooseIconMode(argValue(argc, argv, "--icons=", QStringLiteral("auto")));
    Skin appSkin(definition, Skin::app);
    Skin shellSkin(definition, Skin::shell);
    Skin nightSkin(definition, Skin::night);
    LayoutAudit::setSkin(appSkin.name(), gridOf(appSkin));
    logBuildInfo(appSkin, shellSkin);
    if (TrayLog::isDiagnose()) {
        TrayLog::flush();
        return 0;
    }

    const LaunchOptions launch = parseLaunchOptions(arguments);
    const UiProbe::Plan probePlan = parseProbeOptions(arguments);
    const TrayStage::Plan stagePlan = parseStageOptions(arguments);
    const LayoutAudit::Plan auditPlan = parseAuditOptions(arguments);
    Settings &store = settings();
    logInfo("tray") << "launch " << describeLaunch(launch);
    if (launch.reset) {
        resetSettings(store);
        printConsoleLine(QStringLiteral("[tray] reset all settings to defaults"));
    }
    if (!launch.setupPreview && !store.complete)
        markSetupComplete(store, true);

    DebugStore debugStore;
    QQmlApplicationEngine engine;
    installSkinSelector(engine, skinName);
    registerGlyphProvider(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("debugStore"), &debugStore);
    engine.rootContext()->setContextProperty(QStringLiteral("skin"), &appSkin);
    traceApplication();
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, reportQmlLoad);
    loadWindows(engine, shellSkin, nightSkin, auditPlan);

    RunFlags flags;
    QMetaObject::invokeMethod(&app, [&flags] { flags.loopRunning = true; }, Qt::QueuedConnection);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&flags] {
        if (!takeTerminationFlag())
            return;
        printConsoleLine(QStringLiteral("[tray] shutting down..."));
        runQuitSequence(flags);
    });
    poll.start(100);

    exitCode = app.exec();
    uiSummary();
    logInfo("tray") << "exit " << exitCode;
    TrayLog::flush();
    return exitCode;
}
