#include "tray/tools/TrayStage.h"

#include "common/DisplayStateLine.h"
#include "tray/app/EngineHost.h"
#include "tray/app/Tray.h"
#include "tray/base/ActionTrace.h"
#include "tray/base/TrayLog.h"
#include "tray/diagnostics/Settler.h"
#include "tray/diagnostics/WindowCapture.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>

namespace TrayStage {

const QString UsbTextNoFault = QStringLiteral("No fault.");
const QString UsbTextDriverNeeded =
    QStringLiteral("Your ZT-4 needs the Halvorne Vare USB driver before it can connect over the cable.");
const QString UsbTextInUse = QStringLiteral("Another program is using the ZT-4's USB connection.");
const QString UsbTextRefused = QStringLiteral("The ZT-4 did not accept the USB connection.");
const QString UsbTextDropped = QStringLiteral("The USB connection dropped.");

namespace {

// The made-up values the staged states show.
const QString sampleAddress = QStringLiteral("192.168.40.12");
const QString sampleHost = QStringLiteral("study-pc");
const QString sampleSerial = QStringLiteral("HV4T20517");
const QString otherProgram = QStringLiteral("Otterpine Share");
const QString otherUser = QStringLiteral("otheruser");
const QString ourProgram = QStringLiteral("Halvorne Vare");
const QString you = QStringLiteral("you");

// The accessory-mode ids of the tablet, and the id of one that stayed out of accessory mode.
constexpr int accessoryVendor = 0x18D1;
constexpr int accessoryProduct = 0x2D01;
constexpr int plainProduct = 0x4EE1;

// The USB stages and faults the scenarios name.
enum UsbStage { Searching = 2, Ready = 7, Streaming = 8, Faulted = 9 };
enum UsbFault { NoFault = 0, DriverMissing = 2, AccessDenied = 3, SwitchRefused = 6, TransferError = 7 };

const QString overlongText = QStringLiteral(
    "Your ZT-4 needs the Halvorne Vare USB driver before it can connect over the cable, and Windows will ask "
    "you to confirm the installation because drivers affect every account on this computer.");

// The server's start and its display, then the lines particular to the state.
QStringList startedWith(bool enabled, int support, const QStringList &further)
{
    return QStringList{startedLine(sampleAddress), displayStateLine(enabled, 1584, 1184, support, 150)} + further;
}

QString usbLine(int stage, int fault, bool remediable, int productId, const QString &device, const QString &message)
{
    const int vendor = productId ? accessoryVendor : 0;
    return usbStateLine(stage, fault, remediable, message, vendor, productId, device);
}

std::function<void(Tray &)> usbNoticeSetup(bool failed)
{
    return [failed](Tray &tray) { tray.stageUsbNotice(failed); };
}

QList<Scenario> build()
{
    const QString oneClient = QStringLiteral("CLIENT_CONNECTED 1");
    const QString driverNeeded =
        usbLine(Faulted, DriverMissing, true, accessoryProduct, QString(), UsbTextDriverNeeded);
    return {
        {QStringLiteral("Idle"),
         QStringLiteral("Running, nothing connected. The baseline."),
         startedWith(false, 0, {usbLine(Searching, NoFault, false, 0, QString(), UsbTextNoFault)}),
         {},
         false},
        {QStringLiteral("One client"),
         QStringLiteral("The ordinary case: slider, modes and zoom all present."),
         startedWith(true, 0,
                     {usbLine(Ready, NoFault, false, 0, QString(), UsbTextNoFault), oneClient,
                      QStringLiteral("CLIENT_BACKLIGHT 62")}),
         {},
         false},
        {QStringLiteral("Client with warmth"),
         QStringLiteral("A ZT-4 reporting a warmth control as well as backlight."),
         startedWith(true, 0, {oneClient, QStringLiteral("CLIENT_BACKLIGHT 80"), QStringLiteral("CLIENT_WARMTH 45")}),
         {},
         false},
        {QStringLiteral("Client in portrait"),
         QStringLiteral("Orientation changes the zoom row's wording."),
         startedWith(true, 0,
                     {oneClient, QStringLiteral("CLIENT_BACKLIGHT 50"), QStringLiteral("CLIENT_ORIENTATION 1")}),
         {},
         false},
        {QStringLiteral("Two clients"),
         QStringLiteral("Plural wording, and the warning on the Advanced page."),
         startedWith(true, 0, {QStringLiteral("CLIENT_CONNECTED 2"), QStringLiteral("CLIENT_BACKLIGHT 50")}),
         {},
         false},
        {QStringLiteral("No display driver"),
         QStringLiteral("Resolution block replaced by the route to Settings."),
         startedWith(false, 1, {oneClient}),
         {},
         false},
        {QStringLiteral("ARM PC"),
         QStringLiteral("Same row, different reason - the one read at runtime."),
         startedWith(false, 2, {oneClient}),
         {},
         false},
        {QStringLiteral("USB driver missing"),
         QStringLiteral("The remediable fault: warning plus a working button."),
         startedWith(false, 0,
                     {usbLine(Faulted, DriverMissing, true, accessoryProduct, sampleSerial, UsbTextDriverNeeded)}),
         {},
         false},
        {QStringLiteral("USB access denied"),
         QStringLiteral("A fault with no in-app remedy: warning, no button."),
         startedWith(false, 0, {usbLine(Faulted, AccessDenied, false, accessoryProduct, QString(), UsbTextInUse)}),
         {},
         false},
        {QStringLiteral("USB switch refused"),
         QStringLiteral("The tablet would not enter accessory mode."),
         startedWith(false, 0, {usbLine(Faulted, SwitchRefused, false, plainProduct, QString(), UsbTextRefused)}),
         {},
         false},
        {QStringLiteral("USB dropped mid-stream"),
         QStringLiteral("A fault arriving while a session is up."),
         startedWith(true, 0,
                     {oneClient, QStringLiteral("CLIENT_BACKLIGHT 50"),
                      usbLine(Faulted, TransferError, false, accessoryProduct, QString(), UsbTextDropped)}),
         {},
         false},
        {QStringLiteral("USB streaming"),
         QStringLiteral("Cable up and carrying a session. No warning at all."),
         startedWith(true, 0,
                     {usbLine(Streaming, NoFault, false, accessoryProduct, sampleSerial, UsbTextNoFault), oneClient,
                      QStringLiteral("CLIENT_BACKLIGHT 70")}),
         {},
         false},
        {QStringLiteral("Port taken by an app"),
         QStringLiteral("A stranger owns the port. Force-quit warns about it."),
         {},
         portConflictSetup(otherProgram, you, false, true, false, false),
         true},
        {QStringLiteral("Port taken by another user"),
         QStringLiteral("Same, but the process belongs to somebody else."),
         {},
         portConflictSetup(otherProgram, otherUser, false, false, false, false),
         true},
        {QStringLiteral("Two copies of the app"),
         QStringLiteral("Ours, same user. Continuing closes the other."),
         {},
         portConflictSetup(ourProgram, you, true, true, false, false),
         true},
        {QStringLiteral("App open in another account"),
         QStringLiteral("Ours, different user. Continuing moves the server."),
         {},
         portConflictSetup(ourProgram, otherUser, true, false, false, false),
         true},
        {QStringLiteral("Force quit failed"),
         QStringLiteral("The one dead end: it says what to do by hand."),
         {},
         portConflictSetup(otherProgram, you, false, true, true, false),
         true},
        {QStringLiteral("Force quit worked"),
         QStringLiteral("The shortest stage - and the one that sets the height."),
         {},
         portConflictSetup(otherProgram, you, false, true, false, true),
         true},
        {QStringLiteral("Driver staged, not bound"),
         QStringLiteral("The install worked but the tablet has to come back."), startedWith(false, 0, {driverNeeded}),
         usbNoticeSetup(false), true},
        {QStringLiteral("Driver install failed"), QStringLiteral("The dead end: it hands over the command."),
         startedWith(false, 0, {driverNeeded}), usbNoticeSetup(true), true},
        {QStringLiteral("No beacon"),
         QStringLiteral("Discovery unavailable, so the address must be typed."),
         startedWith(false, 0, {QStringLiteral("BEACON_SUPPORTED 0")}),
         {},
         false},
        {QStringLiteral("Overlong fault text"),
         QStringLiteral("Wrap and clipping stress - no real fault says this."),
         startedWith(false, 0, {usbLine(Faulted, DriverMissing, true, accessoryProduct, sampleSerial, overlongText)}),
         {},
         false},
        {QStringLiteral("Advanced settings"),
         QStringLiteral("The settings window, opened from the popup's gear."),
         startedWith(false, 0, {}),
         [](Tray &tray) { tray.setAdvShow(true); },
         true},
    };
}

// One unattended walk. It owns itself: the last step schedules its deletion.
struct ShootRun {
    EngineHost *engine = nullptr;
    Tray *tray = nullptr;
    UiProbe::Hooks hooks;
    UiProbe::Plan probe;
    int index = 0;
    std::function<void()> step;

    void stage();
    void capture(const QString &stem);
    void finish();
    bool popupVisible() const { return hooks.popupVisible && hooks.popupVisible(); }
    QWindow *shownDialog() const;
};

void ShootRun::stage()
{
    const QList<Scenario> &list = scenarios();
    if (index >= list.size()) {
        finish();
        return;
    }
    const Scenario &scenario = list[index];
    const QString stem = QStringLiteral("stage-%1").arg(slug(scenario.name));
    logInfo("probe") << "stage " << (index + 1) << "/" << list.size() << " " << scenario.name;
    // The walk shows and hides the popup and the dialogs as often as a loop would, at the user's word.
    runAskedFor([this] { apply(*engine, *tray, index); });
    const auto then = [this, stem] { capture(stem); };
    if (scenario.showsDialog) {
        // The popup stays closed: the state's picture is its dialog's, once the dialog has taken the
        // focus it asked for and shows a frame made at rest. A walk without the tray's windows (no
        // popup window to look at) has no dialog to wait for.
        if (!hooks.popupWindow) {
            settle([] { return true; }, {}, false, ShootSettleMs, then);
            return;
        }
        const WindowSource dialog = [this] { return shownDialog(); };
        settle([dialog] { return dialog() && dialog()->isActive(); }, dialog, false, ShootSettleMs, then);
        return;
    }
    if (hooks.openPopup)
        runAskedFor(hooks.openPopup);
    const std::function<bool()> visible = hooks.popupVisible;
    const ReadyTest ready = visible ? ReadyTest(visible) : ReadyTest([] { return true; });
    settle(ready, hooks.popupWindow, hooks.popupByGeometry, ShootSettleMs, then);
}

// A dialog state's window: the one Qt Quick window on view besides the popup.
QWindow *ShootRun::shownDialog() const
{
    QWindow *popup = hooks.popupWindow ? hooks.popupWindow() : nullptr;
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window != popup && window->isVisible() && qobject_cast<QQuickWindow *>(window))
            return window;
    }
    return nullptr;
}

void ShootRun::capture(const QString &stem)
{
    QWindow *window = hooks.popupWindow ? hooks.popupWindow() : nullptr;
    captureStep(probe.shotsDir, stem, window);
    if (hooks.closePopup)
        runAskedFor(hooks.closePopup);
    ++index;
    const bool canTell = bool(hooks.popupVisible);
    settle([this, canTell] { return canTell && !popupVisible(); }, {}, false, ShootSettleMs, step);
}

// The run goes on a later pass of the event loop, after the continuation that called this returns.
void ShootRun::finish()
{
    logInfo("probe") << "stage walk complete";
    const std::function<void()> quit = hooks.quit;
    QTimer::singleShot(0, [this, quit] {
        delete this;
        if (quit)
            quit();
    });
}

} // namespace

bool shoots(const Plan &plan)
{
    return plan.enabled && !plan.shootDir.isEmpty();
}

QString startedLine(const QString &address)
{
    return QStringList{QStringLiteral("STARTED"), address, QString::number(StagePort), sampleHost, QStringLiteral("1"),
                       QStringLiteral("windows")}
        .join(QLatin1Char('\t'));
}

QString displayStateLine(bool enabled, int width, int height, int support, int scale)
{
    Vymora::DisplayStateLine state;
    state.enabled = enabled;
    state.width = width;
    state.height = height;
    state.mirror = true;
    state.support = support;
    state.scale = scale;
    return Vymora::formatDisplayStateLine(state, 8); // through the scale: what the popup shows
}

QString displayAnswerLine(bool enabled, int width, int height, bool hidpi, bool mirror, int scale,
                          qulonglong requestID)
{
    Vymora::DisplayStateLine state;
    state.enabled = enabled;
    state.width = width;
    state.height = height;
    state.hidpi = hidpi;
    state.mirror = mirror;
    state.scale = scale;
    state.requestID = requestID;
    return Vymora::formatDisplayStateLine(state);
}

void answerDisplayRequests(EngineHost &engineHost, Tray &tray)
{
    QObject::connect(
        &tray, &Tray::reqDisplay, &engineHost,
        [&engineHost](bool enabled, int w, int h, bool hidpi, bool mirror, int scale, qulonglong requestID,
                      const QString &) {
            engineHost.handleLine(displayAnswerLine(enabled, w, h, hidpi, mirror, scale, requestID));
        },
        Qt::QueuedConnection);
}

QString usbStateLine(int stage, int fault, bool remediable, const QString &message, int vendorId, int productId,
                     const QString &device)
{
    return QStringLiteral("USB_STATE %1 %2 %3 %4 %5 %6 %7")
        .arg(stage)
        .arg(fault)
        .arg(remediable ? 1 : 0)
        .arg(vendorId)
        .arg(productId)
        .arg(base64OrDash(device), base64OrDash(message));
}

QString base64OrDash(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("-");
    return QString::fromLatin1(text.toUtf8().toBase64());
}

std::function<void(Tray &)> portConflictSetup(const QString &processName, const QString &user, bool ours, bool sameUser,
                                              bool killFailed, bool killWorked)
{
    return [=](Tray &tray) {
        tray.stagePortConflict(processName, user, ours, sameUser, killFailed, StagePort, killWorked);
        tray.showPortConflict(false);
    };
}

QString slug(const QString &name)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    return name.toLower().replace(others, QStringLiteral("-"));
}

const QList<Scenario> &scenarios()
{
    static const QList<Scenario> list = build();
    return list;
}

void apply(EngineHost &engineHost, Tray &tray, int index)
{
    const QList<Scenario> &list = scenarios();
    if (index < 0 || index >= list.size())
        return;
    engineHost.handleLine(QStringLiteral("CLIENT_DISCONNECTED 0"));
    engineHost.handleLine(usbStateLine(0, NoFault, false, UsbTextNoFault, 0, 0, QString()));
    tray.clearPortConflict();
    tray.dismissUsbNotice();
    if (tray.advShow())
        tray.setAdvShow(false);
    const Scenario &scenario = list[index];
    for (const QString &line : scenario.lines)
        engineHost.handleLine(line);
    if (scenario.setup)
        scenario.setup(tray);
}

QString usage()
{
    return QStringLiteral("  --stage              the tray menu in every state, with no engine\n"
                          "  --stage-shoot=DIR    walk them all and save a picture of each\n");
}

void shoot(const Plan &plan, EngineHost &engineHost, Tray &tray, const UiProbe::Hooks &hooks)
{
    if (!shoots(plan))
        return;
    // A folder that cannot be made is reported by each picture that fails to land there.
    QDir().mkpath(plan.shootDir);
    answerDisplayRequests(engineHost, tray);
    auto *run = new ShootRun;
    run->engine = &engineHost;
    run->tray = &tray;
    run->hooks = hooks;
    run->probe.seconds = 1;
    run->probe.shotsDir = plan.shootDir;
    if (hooks.watch)
        hooks.watch([](bool) { recheckSettlers(); });
    run->step = [run] { run->stage(); };
    run->step();
}

} // namespace TrayStage

TrayStage::Plan parseStageOptions(const QStringList &arguments)
{
    TrayStage::Plan plan;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--stage")) {
            plan.enabled = true;
        } else if (argument.startsWith(QLatin1String("--stage-shoot="))) {
            plan.enabled = true;
            plan.shootDir = argument.mid(14);
        }
    }
    return plan;
}
