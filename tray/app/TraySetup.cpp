// The Tray's setup flow in its first form: the state the QML and the wiring read, kept and announced.
// The setup steps that drive it are not built yet; their entry points do nothing.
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
