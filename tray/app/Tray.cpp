#include "tray/app/Tray.h"

#include "tray/app/ConsoleLine.h"
#include "tray/app/Settings.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtGlobal>

namespace {

int percent(int value)
{
    return qBound(0, value, 100);
}

// The scroll words: Y alone reverses the vertical axis, X alone asks for "h", both for "vh".
void appendScrollInversion(QStringList &arguments, bool invertX, bool invertY)
{
    if (!invertX && !invertY)
        return;
    arguments << QStringLiteral("-r");
    if (invertX && invertY)
        arguments << QStringLiteral("vh");
    else if (invertX)
        arguments << QStringLiteral("h");
}

} // namespace

Tray::Tray(Settings &settings, QObject *parent) : QObject(parent), m_settings(settings) {}

void Tray::setState(int state)
{
    m_state = state;
    emit stateChanged();
}

void Tray::setClients(int count)
{
    const int old = m_clients;
    m_clients = count;
    printConsoleLine(QStringLiteral("[Tray] setClients: %1 -> %2").arg(old).arg(count));
    emit clientsChanged();
    if (old > 0 && count == 0)
        setPortrait(false);
}

void Tray::setRealIP(const QString &ip, int port)
{
    m_realIP = ip;
    m_realPort = port;
    emit realIPChanged();
}

void Tray::setBeaconInfo(const QString &hostname, const QString &kind, bool supported)
{
    m_beaconHostname = hostname;
    m_beaconKind = kind;
    m_beaconSupported = supported;
    emit beaconChanged();
}

void Tray::setBacklight(int level)
{
    const int value = percent(level);
    if (value == m_backlight)
        return;
    m_backlight = value;
    emit backlightChanged();
}

void Tray::setWarmth(int warmth)
{
    const int value = percent(warmth);
    if (value == m_warmth)
        return;
    m_warmth = value;
    emit warmthChanged();
}

void Tray::setHasSorvanta(bool value)
{
    if (value == m_hasSorvanta)
        return;
    m_hasSorvanta = value;
    emit hasSorvantaChanged();
}

void Tray::setHasWarmth(bool value)
{
    if (value == m_hasWarmth)
        return;
    m_hasWarmth = value;
    emit hasWarmthChanged();
}

void Tray::setPortrait(bool value)
{
    if (value == m_portrait)
        return;
    m_portrait = value;
    emit portraitChanged();
}

// No port conflict is kept yet, so there is nothing to clear.
void Tray::clearPortConflict() {}

void Tray::setEngineArgs(const QStringList &arguments)
{
    m_engineArgs = arguments;
}

QStringList Tray::serverArguments(const QString &ipcName) const
{
    const Settings &s = m_settings;
    QStringList arguments;
    if (!s.compatibilityMode)
        arguments << QStringLiteral("-z") << QStringLiteral("-R") << QStringLiteral("1584") << QStringLiteral("1184")
                  << QStringLiteral("!") << QStringLiteral("--usb");
    if (!s.hyperJPG)
        arguments << QStringLiteral("-y");
    if (s.videoCodec)
        arguments << QStringLiteral("--video-codec");
    if (s.crosshair)
        arguments << QStringLiteral("-c") << QStringLiteral("25") << QStringLiteral("1");
    if (s.forceRich)
        arguments << QStringLiteral("-b") << QStringLiteral("!");
    if (s.serverSide)
        arguments << QStringLiteral("-i");
    if (s.grayscale || s.grayscaleRed)
        arguments << QStringLiteral("-g");
    if (s.grayscaleRed)
        arguments << QStringLiteral("r");
    if (!s.swapModifiers)
        arguments << QStringLiteral("-k");
    if (!s.clipboard)
        arguments << QStringLiteral("-x");
    if (s.stickyKeys)
        arguments << QStringLiteral("-t");
    if (s.fineScrolling)
        arguments << QStringLiteral("-f");
    appendScrollInversion(arguments, s.scrollInvertX, s.scrollInvertY);
    arguments << QStringLiteral("-d") << QStringLiteral("-p") << QString::number(s.port) << QStringLiteral("--ipc")
              << ipcName;
    if (m_setupPhase != 0)
        arguments << QStringLiteral("--setup-mode");
    return arguments + m_engineArgs;
}

void Tray::startServer()
{
    emit reqStart();
}

void Tray::stopServer()
{
    emit reqStop();
}

void Tray::quit()
{
    emit reqQuit();
}

void Tray::openLoginItemSettings()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:startupapps")));
}
