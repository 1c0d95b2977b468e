#pragma once
// Starting programs under a token, and the sessions processes run in. The stand-in starts only
// simulated processes this way: the command line's program, a Windows path, becomes a new running
// entry of "simulatedProcesses" (see SimProcesses.h) in the caller's session, owned by the token's
// account (CreateProcessWithTokenW) or the caller's (CreateProcessW); nothing runs on Linux. Each start
// is recorded in observed.processes as {"call", "commandLine", "user", "pid"}. Every call takes the
// fault plan under its own name ("lastError").
#include "winshim/objects/Objects.h"
#include "winshim/process/WinProcess.h"

using LPBYTE = BYTE *;

constexpr DWORD PROCESS_VM_OPERATION = 0x0008;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_VM_WRITE = 0x0020;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;

constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

enum SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation
};
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
static_assert(sizeof(STARTUPINFOW) == 104, "STARTUPINFOW keeps its Windows size");

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// A copy of token for the same account.
BOOL WINAPI DuplicateTokenEx(HANDLE token, DWORD desiredAccess, LPSECURITY_ATTRIBUTES attributes,
                             SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE newToken);
// startupInfo must be given with its cb set to its size, else ERROR_INVALID_PARAMETER; so must a
// command line whose first argument names the program when applicationName is null. hProcess and
// hThread both wait for the new process; close each.
BOOL WINAPI CreateProcessWithTokenW(HANDLE token, DWORD logonFlags, LPCWSTR applicationName, LPWSTR commandLine,
                                    DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                    STARTUPINFOW *startupInfo, PROCESS_INFORMATION *processInformation);
BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                           LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW *startupInfo,
                           PROCESS_INFORMATION *processInformation);

// The session of a simulated process is its "session"; every real one (this one too) runs in the
// machine's "sessionId". ERROR_INVALID_PARAMETER for an id that names no process.
BOOL WINAPI ProcessIdToSessionId(DWORD processId, DWORD *sessionId);
