#pragma once
// Other processes, their owners and the TCP listeners they hold. Real where Linux has the thing: the
// listener tables come from /proc/net/tcp and tcp6, a process is found through /proc/<pid>, and a kill
// is a real SIGKILL. The machine file can make a process look different: member "processes", an object
// from process id (in decimal) to {"user": account name shown as its owner, "refuseTerminate": true}.
// The simulated processes of the machine file (SimProcesses.h) answer these calls too, from their entries.
// Every call takes the fault plan under its own name (GetExtendedTcpTable its "result", the others
// their "lastError").
#include "winshim/base/WinBase.h"

using PDWORD = DWORD *;
using PVOID = void *;
using PHANDLE = HANDLE *;
using PSID = void *;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD NO_ERROR = 0;

// Opening a process that does not exist fails with ERROR_INVALID_PARAMETER. The handle is waitable: WaitForSingleObject returns WAIT_OBJECT_0 once
// the process has ended.
HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// The path of the process's program; size is in characters, in and out.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size);
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
// STILL_ACTIVE while it runs. A process this one started gives its own exit code; any other process
// gives the code it was terminated with here, else 0.
BOOL WINAPI GetExitCodeProcess(HANDLE process, DWORD *exitCode);

// Tokens: only the owner is told.
constexpr DWORD TOKEN_QUERY = 0x0008;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};

struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

enum SID_NAME_USE { SidTypeUser = 1 };

// GetCurrentProcess() opens this process's own token, whose user is the Linux user running it.
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// A buffer too small fails with ERROR_INSUFFICIENT_BUFFER and the size needed in returnLength.
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                                PDWORD returnLength);
// The bytes of a security id: 8 plus 4 for each of its sub-authorities.
DWORD WINAPI GetLengthSid(PSID sid);
// Sizes are in characters, in and out; too small fails with ERROR_INSUFFICIENT_BUFFER and the sizes
// needed (with the terminator).
BOOL WINAPI LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, PDWORD nameSize, LPWSTR domain,
                              PDWORD domainSize, SID_NAME_USE *use);
// The calling process's account; size in characters with the terminator, in and out.
BOOL WINAPI GetUserNameW(LPWSTR buffer, PDWORD size);

// The TCP tables of listening endpoints with their owning process.
enum TCP_TABLE_CLASS { TCP_TABLE_OWNER_PID_LISTENER = 3 };

constexpr DWORD MIB_TCP_STATE_LISTEN = 2;

struct MIB_TCPROW_OWNER_PID {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort; // network byte order in the low 16 bits
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
    DWORD dwOwningPid;
};

struct MIB_TCPTABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCPROW_OWNER_PID table[1];
};

struct MIB_TCP6ROW_OWNER_PID {
    BYTE ucLocalAddr[16];
    DWORD dwLocalScopeId;
    DWORD dwLocalPort;
    BYTE ucRemoteAddr[16];
    DWORD dwRemoteScopeId;
    DWORD dwRemotePort;
    DWORD dwState;
    DWORD dwOwningPid;
};

struct MIB_TCP6TABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCP6ROW_OWNER_PID table[1];
};

// family is AF_INET or AF_INET6. Returns NO_ERROR, or ERROR_INSUFFICIENT_BUFFER with the size needed
// in size when table is null or too small.
DWORD WINAPI GetExtendedTcpTable(PVOID table, PDWORD size, BOOL order, ULONG family, TCP_TABLE_CLASS tableClass,
                                 ULONG reserved);
