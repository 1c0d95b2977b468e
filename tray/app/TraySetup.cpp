// The Tray's setup flow: the capture, network and direct steps the server needs before it serves,
// driven by the user's actions, by the server's answers (wired at start-up) and, with auto-advance,
// by itself; and the preview, which walks the same screens with no server behind them.
#include "tray/app/Tray.h"

#include "tray/app/LaunchOptions.h"
#include "tray/base/ConsoleLine.h"
#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/NativeHelper.h"

#include <QTimer>
#include <QtGlobal>

namespace {

const char *const phaseNames[] = {"None",        "Connecting",    "Capture",      "Capture busy", "Capture done",
                                  "Network",     "Network busy",  "Network done", "Direct",       "Direct busy",
                                  "Direct done", "Port conflict", "Port busy",    "Port done",    "Complete"};

constexpr int needsNetwork = 2;
constexpr int needsDirect = 4;
constexpr int launchAtLoginDelayMs = 900;
constexpr int previewPort = 5901;
constexpr int previewPid = 4242;

// The phases whose step needs nobody: with auto-advance they run their action by themselves.
bool advancesByItself(int phase)
{
    switch (phase) {
    case Tray::PhaseCap:
    case Tray::PhaseCapDone:
    case Tray::PhaseNetwork:
    case Tray::PhaseNetworkDone:
    case Tray::PhaseDirect:
    case Tray::PhaseDirectDone: return true;
    default: return false;
    }
}

// Wide arithmetic: the QML may pass any int.
int previewPhaseAfter(int phase, int delta)
{
    return int(qBound<qint64>(Tray::PhaseConnecting, qint64(phase) + delta, Tray::PhaseComplete));
}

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

// The action is queued, never run here: the caller (often a server answer) finishes first, and the
// QML sees the phase before the step that leaves it.
void Tray::setSetupPhase(int phase)
{
    if (phase == m_setupPhase)
        return;
    m_setupPhase = phase;
    logInfo("tray") << "setup phase " << phase << " " << setupPhaseName();
    refreshIcon();
    if (m_setupPreview)
        refreshPreviewSample();
    emit setupPhaseChanged();
    if (m_autoAdvance && advancesByItself(phase))
        QTimer::singleShot(0, this, &Tray::setupAction);
}

void Tray::setupAction()
{
    if (m_setupPreview) {
        setSetupPhase(previewPhaseAfter(m_setupPhase, 1));
        return;
    }
    switch (m_setupPhase) {
    case PhaseCap:
        setSetupPhase(PhaseCapBusy);
        emit reqSetupCap();
        return;
    case PhaseCapDone: leaveCaptureStep(); return;
    case PhaseNetwork:
        setSetupPhase(PhaseNetworkBusy);
        emit reqSetupNetwork();
        return;
    case PhaseNetworkDone: leaveNetworkStep(); return;
    case PhaseDirect:
        setSetupPhase(PhaseDirectBusy);
        emit reqSetupDirect();
        return;
    case PhaseDirectDone:
    case PhasePortDone: setSetupPhase(PhaseComplete); return;
    default: return;
    }
}

// Without a network step of its own the server still needs "SETUP_NETWORK" to leave its capture
// step; it is sent on the way.
void Tray::leaveCaptureStep()
{
    if (m_setupRequirements & needsNetwork) {
        setSetupPhase(PhaseNetwork);
        return;
    }
    if (m_setupRequirements & needsDirect) {
        emit reqSetupNetwork();
        setSetupPhase(PhaseDirect);
        return;
    }
    setSetupPhase(PhaseDirectBusy);
    emit reqSetupNetwork();
    emit reqSetupDirect();
}

void Tray::leaveNetworkStep()
{
    if (m_setupRequirements & needsDirect) {
        setSetupPhase(PhaseDirect);
        return;
    }
    setSetupPhase(PhaseDirectBusy);
    emit reqSetupDirect();
}

// A busy phase whose answer never came sends its step again.
void Tray::setupRetry()
{
    if (m_setupPreview)
        return;
    if (m_setupPhase == PhaseCapBusy)
        emit reqSetupRetryCap();
    else if (m_setupPhase == PhaseNetworkBusy)
        emit reqSetupNetwork();
    else if (m_setupPhase == PhaseDirectBusy)
        emit reqSetupDirect();
}

// The phase is left without the phase-change steps: nothing may auto-advance out of "no setup", and
// the icon comes back with the server's state in one go.
void Tray::completeSetup()
{
    if (m_setupPreview) {
        setSetupPhase(PhaseConnecting);
        return;
    }
    storeSetting(m_settings, m_settings.completedCapabilities, "setup/completedCapabilities", 0);
    markSetupComplete(m_settings, true);
    m_setupPhase = PhaseNone;
    m_autoAdvance = false;
    m_portConflictLoading = false;
    logInfo("tray") << "setup complete";
    NativeHelper::showIcon();
    NativeHelper::setIconState(m_state, m_deferredSetup);
    emit setupPhaseChanged();
    emit portConflictChanged();
    // The conditions are read again when the timer fires: the user may have chosen meanwhile.
    QTimer::singleShot(launchAtLoginDelayMs, this, &Tray::autoEnableLaunchAtLogin);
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

void Tray::previewStep(int delta)
{
    if (m_setupPreview)
        setSetupPhase(previewPhaseAfter(m_setupPhase, delta));
}

void Tray::previewVariant()
{
    if (!m_setupPreview)
        return;
    m_previewVariant = (m_previewVariant + 1) % 5;
    refreshPreviewSample();
}

// The port-conflict screens of the preview show one of five made-up holders of the port: another
// program of another user or of this one, this program of either, or one that could not be ended.
void Tray::refreshPreviewSample()
{
    if (m_setupPhase < PhasePort || m_setupPhase > PhasePortDone) {
        m_hasPortConflict = false;
        m_portConflictLoading = false;
        emit portConflictChanged();
        return;
    }
    const int v = m_previewVariant;
    m_hasPortConflict = true;
    m_conflictPort = previewPort;
    m_conflictPid = previewPid;
    m_portConflictLoading = m_setupPhase == PhasePortBusy;
    m_conflictKillSuccess = false;
    m_conflictKillFailed = v == 4;
    m_conflictIsVymora = v == 2 || v == 3;
    m_conflictIsSameUser = v != 1 && v != 3;
    m_conflictProcessName = m_conflictIsVymora ? QStringLiteral("Halvorne Vare") : QStringLiteral("Otterpine Share");
    m_conflictProcessUser = m_conflictIsSameUser ? QStringLiteral("you") : QStringLiteral("sample-user");
    m_conflictKillCommand = QStringLiteral("sudo kill -9 %1").arg(previewPid);
    emit portConflictChanged();
}
