#include "winshim/base/WinThread.h"

#include <ctime>
#include <unistd.h>

namespace {

// The pseudo-handle Windows gives for the calling thread.
HANDLE const currentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

void setFileTime(FILETIME *t, uint64_t units)
{
    if (!t)
        return;
    t->dwLowDateTime = DWORD(units);
    t->dwHighDateTime = DWORD(units >> 32);
}

} // namespace

void WINAPI GetSystemTimeAsFileTime(FILETIME *time)
{
    // Seconds from 1601 to the Unix epoch.
    constexpr uint64_t epochGap = 11644473600ull;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ticks = (uint64_t(now.tv_sec) + epochGap) * 10000000ull + uint64_t(now.tv_nsec) / 100;
    time->dwLowDateTime = DWORD(ticks);
    time->dwHighDateTime = DWORD(ticks >> 32);
}

HANDLE WINAPI GetCurrentThread()
{
    return currentThread;
}

DWORD WINAPI GetCurrentProcessId()
{
    return DWORD(getpid());
}

// Only the calling thread is measured: Linux's thread CPU clock counts user and kernel time together,
// so all of it is reported as user time.
BOOL WINAPI GetThreadTimes(HANDLE thread, FILETIME *creation, FILETIME *exit, FILETIME *kernel, FILETIME *user)
{
    timespec ts{};
    if (thread != currentThread || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    setFileTime(creation, 0);
    setFileTime(exit, 0);
    setFileTime(kernel, 0);
    setFileTime(user, (uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec)) / 100u);
    return TRUE;
}
