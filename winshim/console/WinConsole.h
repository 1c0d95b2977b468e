#pragma once
// Console control events, the process priority class and the C runtime's terminal test.
// Console events come from signals: SIGHUP is the close event and SIGQUIT the break event. Both are
// blocked in every thread from the start, and one dispatcher thread (started by the first handler
// registration) waits for them and runs the handler routines on a fresh thread per event, the last
// registered first, as the system does.
#include "winshim/base/WinBase.h"

#include <cstdio>

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;

using PHANDLER_ROUTINE = BOOL(WINAPI *)(DWORD ctrlType);

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;

HANDLE WINAPI GetCurrentProcess();
// Maps the class onto the process's nice value; a refusal by the system is FALSE with
// ERROR_ACCESS_DENIED.
BOOL WINAPI SetPriorityClass(HANDLE process, DWORD priorityClass);

int _fileno(FILE *stream);
int _isatty(int fd);
