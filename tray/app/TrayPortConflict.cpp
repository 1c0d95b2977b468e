// The Tray's port-conflict window: who holds the server's port, ending that process, and starting
// again after it.
#include "tray/app/Tray.h"

#include "common/windows/HandleOwner.h"
#include "tray/app/PortOwner.h"
#include "tray/base/ConsoleLine.h"
#include "tray/ui/NativeHelper.h"

#include "winshim/include/winapi.h"

namespace {

constexpr DWORD killWaitMs = 3000;

QString manualKillCommand(int pid)
{
    return QStringLiteral("taskkill /F /PID %1").arg(pid);
}

} // namespace

void Tray::setPortConflict(int port)
{
    m_conflictPort = port;
    m_conflictKillFailed = false;
    m_conflictKillCommand.clear();
    m_portConflictLoading = true;
    emit portConflictChanged();
    const int pid = tcpPortOwner(port);
    const QString name = pid > 0 ? processProgramName(pid) : QString();
    if (name.isEmpty()) {
        markConflictOwnerUnknown();
        return;
    }
    describeConflictOwner(pid, name);
}

void Tray::describeConflictOwner(int pid, const QString &name)
{
    const QString owner = processOwner(pid);
    m_conflictProcessName = name;
    m_conflictPid = pid;
    m_conflictProcessUser = owner.isEmpty() ? QStringLiteral("Unknown") : owner;
    m_conflictIsSameUser = owner.isEmpty() || owner.compare(currentUserName(), Qt::CaseInsensitive) == 0;
    m_conflictIsVymora = name.startsWith(QLatin1String("Vymora"));
    m_hasPortConflict = true;
    m_portConflictLoading = false;
    QString line =
        QStringLiteral("[tray] port conflict: %1 (PID %2) by user %3").arg(name).arg(pid).arg(m_conflictProcessUser);
    if (m_conflictIsSameUser)
        line += QStringLiteral(" (same user)");
    if (m_conflictIsVymora)
        line += QStringLiteral(" (Vymora)");
    printConsoleLine(line);
    emit portConflictChanged();
}

// Without a known owner the window still offers to go on: the same user is assumed.
void Tray::markConflictOwnerUnknown()
{
    m_hasPortConflict = true;
    m_conflictProcessName = QStringLiteral("Unknown");
    m_conflictProcessUser = QStringLiteral("Unknown");
    m_conflictPid = 0;
    m_conflictIsSameUser = true;
    m_conflictIsVymora = false;
    m_portConflictLoading = false;
    emit portConflictChanged();
}

void Tray::stagePortConflict(QString processName, QString user, bool isVymora, bool sameUser, bool killFailed, int port,
                             bool killSuccess)
{
    m_portConflictLoading = false;
    m_hasPortConflict = true;
    m_conflictProcessName = processName;
    m_conflictProcessUser = user;
    m_conflictIsVymora = isVymora;
    m_conflictIsSameUser = sameUser;
    m_conflictKillFailed = killFailed;
    m_conflictPort = port;
    m_conflictKillSuccess = killSuccess;
    m_conflictPid = 4242;
    m_conflictKillCommand = manualKillCommand(m_conflictPid);
    emit portConflictChanged();
}

// A conflict met while the user has not touched the tray waits until the popup first opens.
void Tray::showPortConflict(bool defer)
{
    if (defer) {
        m_portConflictPending = true;
        printConsoleLine(QStringLiteral("[tray] port conflict, holding the window until the menu is opened"));
        return;
    }
    if (m_portConflictShow)
        return;
    if (m_menuShow) {
        noteMenuVisible(false);
        NativeHelper::hideMenu();
    }
    m_portConflictShow = true;
    NativeHelper::activateFocusableWindow();
    emit portConflictShowChanged();
}

void Tray::dismissPortConflict()
{
    m_portConflictPending = false;
    if (!m_portConflictShow)
        return;
    m_portConflictShow = false;
    emit portConflictShowChanged();
}

void Tray::resetConflictValues()
{
    m_hasPortConflict = false;
    m_conflictProcessName.clear();
    m_conflictProcessUser.clear();
    m_conflictIsSameUser = false;
    m_conflictIsVymora = false;
    m_conflictPid = 0;
    m_conflictKillFailed = false;
    m_conflictKillSuccess = false;
    m_conflictKillCommand.clear();
    m_portConflictLoading = false;
}

void Tray::clearPortConflict()
{
    resetConflictValues();
    emit portConflictChanged();
    m_conflictPort = 0;
    m_portConflictPending = false;
    if (!m_portConflictShow)
        return;
    m_portConflictShow = false;
    emit portConflictShowChanged();
}

// The pid was found when the conflict was analysed, perhaps minutes ago, and ids are reused: the
// process is ended only while the port still belongs to it. The check runs with the process held
// open, so the id cannot pass to another process between the check and the kill.
void Tray::killConflictingProcess()
{
    if (m_setupPreview || !m_hasPortConflict || m_conflictPid < 1) {
        concludeKill();
        return;
    }
    m_portConflictLoading = true;
    emit portConflictChanged();
    const int pid = m_conflictPid;
    const Vymora::HandleOwner process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid)));
    if (!process && GetLastError() == ERROR_INVALID_PARAMETER) {
        noteConflictOwnerGone(pid);
        return;
    }
    if (!process) {
        failKill(pid);
        return;
    }
    if (tcpPortOwner(m_conflictPort) != pid) {
        noteConflictOwnerGone(pid);
        return;
    }
    printConsoleLine(QStringLiteral("[tray] attempting to kill PID %1").arg(pid));
    if (!TerminateProcess(process.get(), 1)) {
        failKill(pid);
        return;
    }
    WaitForSingleObject(process.get(), killWaitMs);
    printConsoleLine(QStringLiteral("[tray] successfully killed process"));
    concludeKill();
}

void Tray::noteConflictOwnerGone(int pid)
{
    printConsoleLine(QStringLiteral("[tray] PID %1 no longer exists, proceeding").arg(pid));
    concludeKill();
}

void Tray::failKill(int pid)
{
    m_portConflictLoading = false;
    printConsoleError(QStringLiteral("[tray] failed to kill process"));
    m_conflictKillFailed = true;
    m_conflictKillCommand = manualKillCommand(pid);
    emit portConflictChanged();
}

void Tray::concludeKill()
{
    m_portConflictLoading = false;
    m_conflictKillSuccess = true;
    emit portConflictChanged();
}

void Tray::confirmKillSuccess()
{
    if (m_setupPreview) {
        setSetupPhase(PhasePortDone);
        return;
    }
    resetConflictValues();
    m_portConflictLoading = true;
    emit portConflictChanged();
    emit reqRetryAfterPortConflict();
}

void Tray::retryFromPortConflict()
{
    if (m_setupPreview) {
        setSetupPhase(PhasePortBusy);
        return;
    }
    resetConflictValues();
    m_portConflictLoading = true;
    emit portConflictChanged();
    setSetupPhase(PhasePortBusy);
    emit reqRetryAfterPortConflict();
}
