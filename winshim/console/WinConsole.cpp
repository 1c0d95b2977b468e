/*
 * Turns SIGHUP and SIGQUIT into console control events and maps priority classes to nice values.
 * The signals are blocked before main, so they stay pending until dispatch collects them with
 * sigwait. Each one goes to deliver on its own detached thread, which asks the registered routines
 * and may then end the process through endByDefault. The routine list and the dispatcher flag are
 * shared between threads and guarded by one mutex.
 */
#include "winshim/console/WinConsole.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

sigset_t consoleSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

// Runs before main, on the main thread: every thread created later inherits the mask, so only the
// dispatcher ever takes these signals.
const bool consoleSignalsBlocked = [] {
    const sigset_t set = consoleSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

struct HandlerList {
    std::mutex mutex;
    std::vector<PHANDLER_ROUTINE> routines;
    bool dispatching = false;
};

HandlerList &handlers()
{
    static HandlerList list;
    return list;
}

// Ends the process by the signal itself, so a parent sees that signal as the cause. The signal is
// blocked in this thread too, so it must be unblocked, or raise would leave it pending and return.
void endByDefault(int signo)
{
    signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
}

void deliver(DWORD ctrlType, int signo)
{
    std::vector<PHANDLER_ROUTINE> routines;
    {
        // The routines run from a copy, after the lock is released. Otherwise a routine that calls
        // SetConsoleCtrlHandler would deadlock on this mutex.
        std::lock_guard<std::mutex> lock(handlers().mutex);
        routines = handlers().routines;
    }
    bool handled = false;
    for (auto it = routines.rbegin(); it != routines.rend() && !handled; ++it)
        handled = (*it)(ctrlType) != FALSE;
    // A closing console ends the process even when a routine handled the event.
    if (!handled || ctrlType == CTRL_CLOSE_EVENT)
        endByDefault(signo);
}

void dispatch()
{
    const sigset_t set = consoleSignals();
    for (;;) {
        int signo = 0;
        if (sigwait(&set, &signo) != 0)
            continue;
        const DWORD ctrlType = signo == SIGHUP ? CTRL_CLOSE_EVENT : CTRL_BREAK_EVENT;
        // A thread per event lets the loop return to sigwait at once, even while a routine is
        // still running.
        std::thread(deliver, ctrlType, signo).detach();
    }
}

// The flag is needed because 0 is both the nice value of the normal class and the result for an
// unknown one.
int niceForClass(DWORD priorityClass, bool &known)
{
    struct Mapping {
        DWORD priorityClass;
        int nice;
    };
    static const Mapping table[] = {
        {0x40, 19},   // idle
        {0x4000, 10}, // below normal
        {0x20, 0},    // normal
        {0x8000, -5}, // above normal
        {0x80, -10},  // high
        {0x100, -20}, // realtime
    };
    for (const Mapping &m : table) {
        if (m.priorityClass == priorityClass) {
            known = true;
            return m.nice;
        }
    }
    known = false;
    return 0;
}

} // namespace

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add)
{
    if (!routine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HandlerList &list = handlers();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (!add) {
        auto it = std::find(list.routines.rbegin(), list.routines.rend(), routine);
        if (it == list.routines.rend()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // A reverse iterator's base() is one past its element, so the next one's base() is the
        // element itself. With routines {A, B, A}, removing A erases index 2 and leaves {A, B}.
        list.routines.erase(std::next(it).base());
        return TRUE;
    }
    list.routines.push_back(routine);
    // Started once and kept even if the list empties later. sigwait needs the signals blocked, so
    // there is no dispatcher if blocking failed.
    if (!list.dispatching && consoleSignalsBlocked) {
        list.dispatching = true;
        std::thread(dispatch).detach();
    }
    return TRUE;
}

HANDLE WINAPI GetCurrentProcess()
{
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI SetPriorityClass(HANDLE process, DWORD priorityClass)
{
    bool known = false;
    const int nice = niceForClass(priorityClass, known);
    if (process != GetCurrentProcess() || !known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A target of 0 means the caller. Lowering the nice value usually needs privilege, so the
    // classes above normal are the likely ones to be refused.
    if (setpriority(PRIO_PROCESS, 0, nice) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

int _fileno(FILE *stream)
{
    return fileno(stream);
}

int _isatty(int fd)
{
    return isatty(fd);
}
