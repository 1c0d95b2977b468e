#pragma once
// The debugger: one is present while a tracer is attached (TracerPid in /proc/self/status). The
// debug output is appended, one call after another, to "debug-output.txt" beside the simulated
// machine's file, so that a test can read what a program wrote there; without WINSHIM_MACHINE it is
// dropped, as on Windows with no debugger listening.
#include "winshim/base/WinBase.h"

BOOL WINAPI IsDebuggerPresent();
void WINAPI OutputDebugStringW(LPCWSTR text);
