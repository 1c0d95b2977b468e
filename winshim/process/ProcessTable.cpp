/*
 * Answers waits and exit-code questions about process handles. Each question first tries the
 * handle as a simulated process, then as a real one, whose slot holds a pidfd and the pid. A
 * child's code comes from reaping it, which needs an earlier noteChildProcess; for other processes
 * only codes given to noteTerminated are known. tableLock guards both tables, and reapChild relies
 * on its caller holding it.
 */
#include "winshim/process/ProcessTable.h"

#include "winshim/machine/Machine.h"
#include "winshim/objects/HandleTable.h"
#include "winshim/objects/Objects.h"
#include "winshim/process/SimProcesses.h"
#include "winshim/process/WinProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex tableLock;
std::set<pid_t> children;
std::map<pid_t, DWORD> exitCodes;

bool processOf(HANDLE handle, pid_t &pid, int &fd)
{
    winshim::HandleEntry entry;
    if (!winshim::findHandle(handle, winshim::HandleKind::Process, entry))
        return false;
    // The object field carries the pid as a number, not a pointer to anything.
    pid = pid_t(reinterpret_cast<intptr_t>(entry.object));
    fd = entry.fd;
    return true;
}

bool hasEnded(int fd)
{
    pollfd item{fd, POLLIN, 0};
    // A pidfd becomes readable when its process ends; the timeout of 0 only asks and does not
    // wait.
    return poll(&item, 1, 0) == 1;
}

// A child is reaped the first time its end is seen; its code is kept for later questions.
bool reapChild(pid_t pid)
{
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child is still running. si_pid then stays 0,
    // which is why it is compared.
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG) != 0 || info.si_pid != pid)
        return false;
    const DWORD code = info.si_code == CLD_EXITED ? DWORD(info.si_status) : 1;
    // emplace keeps a code that is already there. If noteTerminated stored 5 for a killed child, 5
    // survives and the 1 used for death by signal is dropped.
    exitCodes.emplace(pid, code);
    children.erase(pid);
    return true;
}

// A simulated process ends only when it is terminated, and then at once; a wait for one that runs
// lasts its whole time, and a wait without end would never return.
DWORD waitForSimulated(DWORD pid, DWORD milliseconds)
{
    if (!winshim::simulatedRunning(pid))
        return WAIT_OBJECT_0;
    if (milliseconds == INFINITE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    // Asked again after the sleep, since the process may have been terminated meanwhile.
    return winshim::simulatedRunning(pid) ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

} // namespace

namespace winshim {

bool failsByPlan(const char *api, DWORD fallbackError)
{
    Json fault;
    if (!takeFault(api, fault))
        return false;
    SetLastError(DWORD(intOf(member(fault, "lastError"), fallbackError)));
    return true;
}

HANDLE openProcessHandle(pid_t pid)
{
    // The descriptor stands for this very process, so a later reuse of the pid does not redirect
    // the handle.
    const int fd = pid > 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = addHandle(HandleKind::Process, fd, reinterpret_cast<void *>(intptr_t(pid)));
    // No slot took over the descriptor, so it would leak if not closed here.
    if (!handle)
        close(fd);
    return handle;
}

void noteChildProcess(pid_t pid)
{
    std::lock_guard<std::mutex> hold(tableLock);
    children.insert(pid);
    // The kernel reuses pids. A code left from an earlier process would otherwise be kept by
    // emplace and reported for this child.
    exitCodes.erase(pid);
}

bool waitForProcess(HANDLE handle, DWORD milliseconds, DWORD &result)
{
    DWORD simulated = 0;
    if (simulatedHandlePid(handle, simulated)) {
        result = waitForSimulated(simulated, milliseconds);
        return true;
    }
    pid_t pid = 0;
    int fd = -1;
    // False means the handle is no process at all; a wait that fails on a real process returns
    // true with WAIT_FAILED in result.
    if (!processOf(handle, pid, fd))
        return false;
    pollfd item{fd, POLLIN, 0};
    const int timeout = milliseconds == INFINITE ? -1 : int(milliseconds);
    int ready = 0;
    // A signal that interrupts poll must not end the wait, so it is started again.
    do
        ready = poll(&item, 1, timeout);
    while (ready < 0 && errno == EINTR);
    result = ready > 0 ? WAIT_OBJECT_0 : ready == 0 ? WAIT_TIMEOUT : WAIT_FAILED;
    return true;
}

// Remembers the code a kill from here gave the process.
void noteTerminated(pid_t pid, DWORD code)
{
    std::lock_guard<std::mutex> hold(tableLock);
    // Overwrites, unlike the emplace in reapChild, so the latest kill decides the code.
    exitCodes[pid] = code;
}

} // namespace winshim

BOOL WINAPI GetExitCodeProcess(HANDLE process, DWORD *exitCode)
{
    if (winshim::failsByPlan("GetExitCodeProcess", ERROR_INVALID_HANDLE) || !exitCode)
        return FALSE;
    DWORD simulated = 0;
    if (winshim::simulatedHandlePid(process, simulated)) {
        // A simulated process without an "exitCode" member counts as still active.
        const winshim::Json entry = winshim::simulatedProcess(simulated);
        *exitCode = DWORD(winshim::intOf(winshim::member(entry, "exitCode"), STILL_ACTIVE));
        return TRUE;
    }
    pid_t pid = 0;
    int fd = -1;
    if (!processOf(process, pid, fd))
        return FALSE;
    std::lock_guard<std::mutex> hold(tableLock);
    const bool child = children.count(pid) != 0;
    // A child already reaped is no longer in children and takes the hasEnded path; its pidfd stays
    // readable, so the stored code is found below.
    if (child ? !reapChild(pid) : !hasEnded(fd)) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    // An ended process that was neither reaped nor noted here has no known code and is reported as
    // 0.
    const auto known = exitCodes.find(pid);
    *exitCode = known == exitCodes.end() ? 0 : known->second;
    return TRUE;
}
