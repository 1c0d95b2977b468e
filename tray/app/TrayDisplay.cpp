// The Tray's display requests: what virtual display the server should show, and keeping the user's
// controls held while the server works on a change.
#include "tray/app/Tray.h"

#include "tray/base/ConsoleLine.h"
#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QProcess>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int watchdogMs = 20000;
constexpr int tabletWidth = 1584;
constexpr int tabletHeight = 1184;

struct Mode {
    int width;
    int height;
    int scale;
};

// Text sizes 0 to 3 scale the tablet's own mode; the biggest either doubles a 1600 x 1200 desktop or,
// in the big-text style, halves the tablet's mode at 100 %.
Mode presetMode(int preset, bool altBigText)
{
    if (preset < 0)
        return {tabletWidth, tabletHeight, 100};
    if (preset < 4)
        return {tabletWidth, tabletHeight, 100 + 25 * preset};
    if (altBigText)
        return {tabletWidth / 2, tabletHeight / 2, 100};
    return {1600, 1200, 200};
}

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

bool Tray::DisplayConfig::operator==(const DisplayConfig &other) const
{
    return enabled == other.enabled && mirror == other.mirror && width == other.width && height == other.height
        && hidpi == other.hidpi && scale == other.scale;
}

int Tray::resEnable() const
{
    return m_settings.resEnable;
}

int Tray::preset() const
{
    return m_settings.preset;
}

bool Tray::mirrorMode() const
{
    return m_settings.mirrorMode;
}

QVariantList Tray::zoomScales() const
{
    return {100, 125, 150, 175, 200};
}

Tray::DisplayConfig Tray::wantedDisplay() const
{
    const Mode mode = presetMode(m_settings.preset, m_settings.altBigText);
    DisplayConfig wanted;
    wanted.enabled = m_settings.resEnable;
    wanted.mirror = m_settings.mirrorMode;
    wanted.width = m_portrait ? mode.height : mode.width;
    wanted.height = m_portrait ? mode.width : mode.height;
    wanted.scale = mode.scale;
    return wanted;
}

// A change of scale alone keeps the display where it is, so the popup may stay open over it.
bool Tray::onlyScaleChanges(const DisplayConfig &wanted) const
{
    return m_displayOn && wanted.enabled && wanted.mirror == m_currentMirror && wanted.width == m_currentWidth
        && wanted.height == m_currentHeight && m_currentHidpi == 0 && wanted.scale != m_currentScale;
}

void Tray::requestDisplay(const char *origin, bool force)
{
    if (m_state != Running)
        return;
    const DisplayConfig wanted = wantedDisplay();
    if (m_displayBusy) {
        m_deferredRequest = true;
        m_deferredOrigin = QString::fromLatin1(origin);
        return;
    }
    if (m_hasRequest && m_lastRequest == wanted && !force)
        return;
    const bool scaleOnly = onlyScaleChanges(wanted);
    m_lastRequest = wanted;
    m_pendingRequestId = m_nextRequestId++;
    m_hasRequest = true;
    // With no tablet and the display on, nothing on a screen waits for the answer.
    if (m_clients > 0 || !wanted.enabled)
        setDisplayBusy(true);
    if (!scaleOnly && m_menuShow)
        closeMenuForDisplay();
    else
        m_menuClosedForDisplay = false;
    sendDisplayRequest(wanted, QString::fromLatin1(origin));
}

// The display may move under the popup, which would then hang in the wrong place.
void Tray::closeMenuForDisplay()
{
    m_menuClosedForDisplay = true;
    m_menuShow = false;
    logInfo("tray") << "menu down";
    emit menuShowChanged();
}

void Tray::sendDisplayRequest(const DisplayConfig &wanted, const QString &origin)
{
    const QString trace = QStringLiteral("DISPLAY_TRACE:") + QString::number(QDateTime::currentMSecsSinceEpoch())
        + QLatin1Char('|') + QString::number(m_pendingRequestId) + QStringLiteral("|tray|desired|origin=") + origin
        + QStringLiteral(",enabled=") + flag(wanted.enabled) + QStringLiteral(",mode=") + QString::number(wanted.width)
        + QLatin1Char('x') + QString::number(wanted.height) + QStringLiteral(",hidpi=0,mirror=") + flag(wanted.mirror)
        + QStringLiteral(",scale=") + QString::number(wanted.scale);
    emit displayTrace(trace);
    emit reqDisplay(wanted.enabled, wanted.width, wanted.height, false, wanted.mirror, wanted.scale, m_pendingRequestId,
                    origin);
}

bool Tray::answerMatches(bool on, bool mirror, int w, int h, bool hidpi, int scale, qulonglong requestID) const
{
    if (requestID != 0)
        return requestID == m_pendingRequestId;
    if (on != m_lastRequest.enabled)
        return false;
    if (!on)
        return true;
    return mirror == m_lastRequest.mirror && w == m_lastRequest.width && h == m_lastRequest.height
        && int(hidpi) == m_lastRequest.hidpi && scale == m_lastRequest.scale;
}

void Tray::applyDisplayState(bool enabled, int w, int h, bool hidpi, bool mirror, int support, int scale, bool standin,
                             bool mirrorHeld, qulonglong requestID, bool settled)
{
    const bool on = enabled && !standin;
    const bool mirrored = mirror || mirrorHeld;
    const bool received = m_displayBusy && settled && answerMatches(on, mirrored, w, h, hidpi, scale, requestID);
    if (received)
        setDisplayBusy(false);
    if (support >= 0 && support != m_displaySupport) {
        m_displaySupport = support;
        emit displaySupportChanged();
    }
    storeReportedDisplay(on, mirrored, w, h, hidpi, scale);
    if (!received)
        return;
    reopenMenuAfterDisplay();
    releaseDeferredRequest();
}

Tray::DisplayConfig Tray::reportedDisplay() const
{
    DisplayConfig reported;
    reported.enabled = m_displayOn;
    reported.mirror = m_currentMirror;
    reported.width = m_currentWidth;
    reported.height = m_currentHeight;
    reported.hidpi = m_currentHidpi;
    reported.scale = m_currentScale;
    return reported;
}

void Tray::storeReportedDisplay(bool on, bool mirror, int w, int h, bool hidpi, int scale)
{
    m_displayOn = on;
    if (on)
        m_currentMirror = mirror;
    m_currentHidpi = on ? int(hidpi) : -1;
    m_currentWidth = on ? w : -1;
    m_currentHeight = on ? h : -1;
    m_currentScale = on ? scale : -1;
}

void Tray::reopenMenuAfterDisplay()
{
    if (!m_menuClosedForDisplay)
        return;
    m_menuClosedForDisplay = false;
    noteMenuVisible(true);
}

// Only the last change made while busy is sent: it carries every setting as it stands now.
void Tray::releaseDeferredRequest()
{
    if (!m_deferredRequest)
        return;
    const QByteArray origin = m_deferredOrigin.toLatin1();
    m_deferredRequest = false;
    m_deferredOrigin.clear();
    requestDisplay(origin.constData(), false);
}

void Tray::setDisplayBusy(bool busy)
{
    if (busy == m_displayBusy)
        return;
    m_displayBusy = busy;
    emit displayBusyChanged();
    if (!m_displayWatchdog) {
        m_displayWatchdog = new QTimer(this);
        m_displayWatchdog->setSingleShot(true);
        m_displayWatchdog->setInterval(watchdogMs);
        connect(m_displayWatchdog, &QTimer::timeout, this, &Tray::onDisplayWatchdog);
    }
    if (busy)
        m_displayWatchdog->start();
    else
        m_displayWatchdog->stop();
}

// Without an answer no later one can match, so a change the user made meanwhile is sent now rather
// than waiting for ever: its setting is already stored.
void Tray::onDisplayWatchdog()
{
    if (!m_displayBusy)
        return;
    printConsoleLine(QStringLiteral("[Tray] the display change was never answered; ")
                     + QStringLiteral("letting the controls go"));
    setDisplayBusy(false);
    reopenMenuAfterDisplay();
    releaseDeferredRequest();
}

void Tray::setPreset(int v)
{
    if (v == m_settings.preset)
        return;
    const int bounded = qBound(0, v, 4);
    if (bounded != m_settings.preset)
        storeSetting(m_settings, m_settings.preset, "display/preset", bounded);
    emit presetChanged();
    requestDisplay("text-size", false);
}

void Tray::setResEnable(bool v)
{
    if (v == m_settings.resEnable)
        return;
    m_autoResEnabled = false;
    storeSetting(m_settings, m_settings.resEnable, "display/resEnable", v);
    emit resEnableChanged();
    requestDisplay("best-for-zt4", false);
}

// Mirroring needs no display of its own; extending does. So switching mirror off turns the display on
// when it was off, and switching mirror back on undoes that unless the user touched the switch since.
void Tray::userSetMirrorMode(bool v)
{
    if (v == m_settings.mirrorMode)
        return;
    storeSetting(m_settings, m_settings.mirrorMode, "display/mirrorMode", v);
    emit mirrorModeChanged();
    if (v && m_autoResEnabled) {
        m_autoResEnabled = false;
        storeSetting(m_settings, m_settings.resEnable, "display/resEnable", false);
        emit resEnableChanged();
    } else if (!v && !m_settings.resEnable) {
        m_autoResEnabled = true;
        storeSetting(m_settings, m_settings.resEnable, "display/resEnable", true);
        emit resEnableChanged();
    }
    requestDisplay("mirror-mode", false);
}

// The first report after a connect is sent even when nothing changed: the new tablet has not been
// given a display yet.
void Tray::setPortrait(bool v)
{
    const bool first = m_orientationPending;
    const bool changed = v != m_portrait;
    m_portrait = v;
    m_orientationPending = false;
    if (changed)
        emit portraitChanged();
    else if (!first)
        return;
    requestDisplay("orientation", first);
    if (v)
        emit reqRescale(tabletHeight, tabletWidth);
    else
        emit reqRescale(tabletWidth, tabletHeight);
}

void Tray::openDisplaySettings()
{
    if (QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:display"))))
        return;
    QProcess::startDetached(QStringLiteral("control.exe"), {QStringLiteral("desk.cpl")});
}
