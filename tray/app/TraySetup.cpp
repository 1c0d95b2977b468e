// The Tray's setup flow, port conflicts and driver work in their first form: the state the QML and the
// wiring read, kept and announced. The flows that drive them (the setup steps, ending the process that
// holds the port, the elevated driver runs) are not built yet; their entry points do nothing.
#include "tray/app/Tray.h"

#include "tray/app/ConsoleLine.h"
#include "tray/app/LaunchOptions.h"
#include "tray/app/Settings.h"

namespace {

const char *const phaseNames[] = {"None",        "Connecting",    "Capture",      "Capture busy", "Capture done",
                                  "Network",     "Network busy",  "Network done", "Direct",       "Direct busy",
                                  "Direct done", "Port conflict", "Port busy",    "Port done",    "Complete"};

} // namespace

QString Tray::setupPhaseName() const
{
    if (m_setupPhase < 0 || m_setupPhase > PhaseComplete)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(phaseNames[m_setupPhase]);
}

void Tray::setSetupPreview(bool preview)
{
    m_setupPreview = preview;
}

void Tray::setSetupRequirements(int requirements)
{
    if (requirements == m_setupRequirements)
        return;
    m_setupRequirements = requirements;
    emit setupRequirementsChanged();
}

void Tray::setAutoAdvance(bool on)
{
    m_autoAdvance = on;
}

void Tray::setSetupPhase(int phase)
{
    if (phase == m_setupPhase)
        return;
    m_setupPhase = phase;
    refreshIcon();
    emit setupPhaseChanged();
}

void Tray::deferSetup(bool pending, int phase, bool autoAdvance)
{
    if (pending) {
        m_deferredPhase = phase;
        m_deferredAutoAdvance = autoAdvance;
    }
    if (pending == m_deferredSetup)
        return;
    m_deferredSetup = pending;
    refreshIcon();
}

void Tray::noteUserInteraction()
{
    if (launchOptions)
        launchOptions->userInteracted = true;
    if (!m_deferredSetup)
        return;
    printConsoleLine(QStringLiteral("[tray] user opened the menu, running the setup we deferred"));
    m_deferredSetup = false;
    refreshIcon();
    if (m_settings.rememberPos) {
        storeSetting(m_settings, m_settings.rememberPos, "icon/rememberPos", false);
        emit rememberIconPosChanged();
        refreshIcon();
    }
    m_autoAdvance = m_deferredAutoAdvance;
    setSetupPhase(m_deferredPhase);
    emit reqRestart();
}

void Tray::setupAction() {}

void Tray::setupRetry() {}

void Tray::completeSetup() {}

void Tray::previewStep(int) {}

void Tray::previewVariant() {}

void Tray::setPortConflict(int port)
{
    m_hasPortConflict = true;
    m_conflictPort = port;
    emit portConflictChanged();
}

void Tray::stagePortConflict(QString processName, QString user, bool isVymora, bool sameUser, bool killFailed, int port,
                             bool killSuccess)
{
    m_hasPortConflict = true;
    m_conflictProcessName = processName;
    m_conflictProcessUser = user;
    m_conflictIsVymora = isVymora;
    m_conflictIsSameUser = sameUser;
    m_conflictKillFailed = killFailed;
    m_conflictPort = port;
    m_conflictKillSuccess = killSuccess;
    emit portConflictChanged();
}

// A conflict met while the user has not touched the tray waits until the popup first opens.
void Tray::showPortConflict(bool defer)
{
    if (defer) {
        m_portConflictPending = true;
        return;
    }
    if (m_portConflictShow)
        return;
    m_portConflictShow = true;
    emit portConflictShowChanged();
}

void Tray::clearPortConflict()
{
    const bool shown = m_portConflictShow;
    m_portConflictPending = false;
    m_portConflictShow = false;
    if (m_hasPortConflict) {
        m_hasPortConflict = false;
        emit portConflictChanged();
    }
    if (shown)
        emit portConflictShowChanged();
}

void Tray::dismissPortConflict()
{
    clearPortConflict();
}

void Tray::killConflictingProcess() {}

void Tray::retryFromPortConflict()
{
    emit reqRetryAfterPortConflict();
}

void Tray::confirmKillSuccess() {}

void Tray::repairDisplayDriver() {}

void Tray::installDisplayDriver() {}

void Tray::installUsbDriver() {}

void Tray::showUsbNotice(bool failed, const QString &command)
{
    m_usbNoticeShow = true;
    m_usbNoticeFailed = failed;
    m_usbNoticeCommand = command;
    emit usbNoticeChanged();
}

void Tray::stageUsbNotice(bool failed)
{
    showUsbNotice(failed, QString());
}

void Tray::dismissUsbNotice()
{
    if (!m_usbNoticeShow)
        return;
    m_usbNoticeShow = false;
    emit usbNoticeChanged();
}
