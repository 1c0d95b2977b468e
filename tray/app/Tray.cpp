#include "tray/app/Tray.h"

#include "common/windows/VirtualDisplaySupport.h"
#include "tray/app/PowerKeeper.h"
#include "tray/base/ConsoleLine.h"
#include "tray/base/LoginItem.h"
#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/DisplayDriverStatus.h"
#include "tray/ui/NativeHelper.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QtGlobal>

namespace {

int percent(int value)
{
    return qBound(0, value, 100);
}

} // namespace

// The icon is drawn from the state's number.
static_assert(int(NativeHelper::Stopped) == Tray::Stopped && int(NativeHelper::Starting) == Tray::Starting
              && int(NativeHelper::WaitingPermission) == Tray::WaitingPermission
              && int(NativeHelper::Running) == Tray::Running);

Tray::Tray(Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_displaySupport(Vymora::virtualDisplaySupport()),
      m_displayStale(installedDriverIsStale()), m_displayPackaged(packagedDriverPresent())
{}

// A tablet still counted when the tray goes must not keep the machine awake after it.
Tray::~Tray()
{
    setEngine(nullptr);
    PowerKeeper::allowSleep();
    NativeHelper::removeIcon();
}

QString Tray::appName() const
{
    return QCoreApplication::applicationName();
}

// While a setup phase runs it owns the screen, so the popup stays shut.
void Tray::refreshIcon()
{
    if (m_setupPhase != PhaseNone) {
        NativeHelper::suppressMenu();
        return;
    }
    NativeHelper::showIcon();
    NativeHelper::setIconState(m_state, m_deferredSetup);
}

void Tray::createTrayIcon()
{
    NativeHelper::createIcon(this);
    refreshIcon();
}

void Tray::setState(Tray::ServerState state)
{
    m_state = state;
    refreshIcon();
    emit stateChanged();
    if (state == Running)
        requestDisplay("engine-start", false);
}

void Tray::setClients(int count)
{
    const int old = m_clients;
    m_clients = count;
    printConsoleLine(QStringLiteral("[Tray] setClients: %1 -> %2").arg(old).arg(count));
    emit clientsChanged();
    if (old == 0 && count > 0) {
        PowerKeeper::keepAwake();
        m_orientationPending = true;
        return;
    }
    if (old <= 0 || count != 0)
        return;
    PowerKeeper::allowSleep();
    m_orientationPending = false;
    if (!m_portrait)
        return;
    m_portrait = false;
    emit portraitChanged();
    requestDisplay("disconnect-reset", false);
}

void Tray::setRealIP(QString ip, int port)
{
    m_realIP = ip;
    m_realPort = port;
    emit realIPChanged();
}

void Tray::setBeaconInfo(QString hostname, QString kind, bool supported)
{
    m_beaconHostname = hostname;
    m_beaconKind = kind;
    m_beaconSupported = supported;
    emit beaconChanged();
}

void Tray::setBacklight(int v)
{
    const int value = percent(v);
    if (value == m_backlight)
        return;
    m_backlight = value;
    emit backlightChanged();
}

void Tray::setWarmth(int v)
{
    const int value = percent(v);
    if (value == m_warmth)
        return;
    m_warmth = value;
    emit warmthChanged();
}

// The server clamps what it is sent, so the request carries the value as given.
void Tray::sendBacklight(int v)
{
    setBacklight(v);
    if (m_state == Running)
        emit reqBacklight(v);
}

void Tray::sendWarmth(int v)
{
    setWarmth(v);
    if (m_hasWarmth && m_state == Running)
        emit reqWarmth(v);
}

void Tray::setHasSorvanta(bool v)
{
    if (v == m_hasSorvanta)
        return;
    m_hasSorvanta = v;
    emit hasSorvantaChanged();
}

void Tray::setHasWarmth(bool v)
{
    if (v == m_hasWarmth)
        return;
    m_hasWarmth = v;
    emit hasWarmthChanged();
}

void Tray::setUsbState(int stage, int fault, bool remediable, const QString &message)
{
    if (stage == m_usbStage && fault == m_usbFault && remediable == m_usbRemediable && message == m_usbMessage)
        return;
    m_usbStage = stage;
    m_usbFault = fault;
    m_usbRemediable = remediable;
    m_usbMessage = message;
    if (fault == 0) {
        if (m_usbInstalling) {
            m_usbInstalling = false;
            emit usbInstallingChanged();
        }
        m_usbInstallSucceeded = false;
    }
    emit usbStateChanged();
}

void Tray::noteMenuVisible(bool v)
{
    if (v == m_menuShow)
        return;
    m_menuShow = v;
    logInfo("tray") << "menu " << (v ? "up" : "down");
    emit menuShowChanged();
    if (!v || !m_portConflictPending || !m_hasPortConflict)
        return;
    m_portConflictPending = false;
    showPortConflict(false);
}

void Tray::setMenuShow(bool v)
{
    noteMenuVisible(v);
}

bool Tray::rememberIconPos() const
{
    return m_settings.rememberPos;
}

void Tray::setRememberIconPos(bool v)
{
    if (v == m_settings.rememberPos)
        return;
    storeSetting(m_settings, m_settings.rememberPos, "icon/rememberPos", v);
    emit rememberIconPosChanged();
    if (!v)
        refreshIcon();
}

bool Tray::launchAtLogin() const
{
    if (m_setupPreview)
        return m_previewLaunchAtLogin;
    const int status = readLoginItem();
    return status == LoginEnabled || status == LoginRequiresApproval;
}

bool Tray::launchAtLoginNeedsApproval() const
{
    return readLoginItem() == LoginRequiresApproval;
}

void Tray::setLaunchAtLogin(bool v)
{
    if (m_setupPreview) {
        m_previewLaunchAtLogin = v;
        emit launchAtLoginChanged();
        return;
    }
    saveLaunchAtLogin(m_settings, v);
    if (!writeLoginItem(v))
        printConsoleError(QStringLiteral("[tray] the system refused to change the login item"));
    emit launchAtLoginChanged();
}

void Tray::autoEnableLaunchAtLogin()
{
    if (m_setupPreview || !m_settings.complete || m_settings.atLoginChosen || !launchAtLoginSupported())
        return;
    setLaunchAtLogin(true);
}

void Tray::refreshLaunchAtLogin()
{
    emit launchAtLoginChanged();
}

void Tray::openLoginItemSettings()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:startupapps")));
}

void Tray::startServer()
{
    emit reqStart();
}

void Tray::stopServer()
{
    emit reqStop();
}

void Tray::restartServer()
{
    emit reqRestart();
}

void Tray::quit()
{
    emit reqQuit();
}

void Tray::hideMenu()
{
    NativeHelper::hideMenu();
}

int Tray::getIconX()
{
    return NativeHelper::getIconX();
}

bool Tray::isIconSuspect()
{
    return false;
}

// The shell keeps the icon where the user put it and draws no clickable areas of its own here.
void Tray::fixIconPosition() {}

void Tray::showIconHiddenAlert() {}

void Tray::setDebugClickableRects(QVariantList) {}

void Tray::setSetupClickableRects(QVariantList) {}

void Tray::hideGuide()
{
    NativeHelper::hideGuide();
    if (!m_guideShow)
        return;
    m_guideShow = false;
    emit guideShowChanged();
}
