#pragma once
// Process handles of the stand-in: a pidfd in the handle table, so that a handle keeps naming the same
// process even after its id is reused, and the exit codes the handles report. Internal to the stand-in.
#include "winshim/base/WinBase.h"

#include <string>
#include <sys/types.h>

namespace winshim {

// True, with the last error set (the plan's "lastError", else fallbackError), when the fault plan
// fails this call of api.
bool failsByPlan(const char *api, DWORD fallbackError);
// A handle to process pid; null with ERROR_INVALID_PARAMETER when there is no such process.
HANDLE openProcessHandle(pid_t pid);
// Marks pid as started by this process, so that its own exit code is reported.
void noteChildProcess(pid_t pid);
// Remembers the code a kill from this process gave pid.
void noteTerminated(pid_t pid, DWORD code);
// The account name a token stands for; false for a handle that is not a token.
bool tokenUser(HANDLE token, std::string &user);
// A copy of a token handle for the same account; null when token is none.
HANDLE copyToken(HANDLE token);
// WaitForSingleObject for a process handle: false when handle names no process.
bool waitForProcess(HANDLE handle, DWORD milliseconds, DWORD &result);

} // namespace winshim
