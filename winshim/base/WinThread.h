#pragma once
// The calling thread and process: identities and CPU times.
#include "winshim/base/WinBase.h"

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The time now, in 100 ns units since 1601-01-01 UTC.
void WINAPI GetSystemTimeAsFileTime(FILETIME *time);

HANDLE WINAPI GetCurrentThread();
DWORD WINAPI GetCurrentProcessId();
// Creation and exit times are not kept; kernel and user times count 100 ns units.
BOOL WINAPI GetThreadTimes(HANDLE thread, FILETIME *creation, FILETIME *exit, FILETIME *kernel, FILETIME *user);
