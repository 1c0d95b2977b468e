/*
 * Starts programs as simulated processes: no Linux process is created, only an entry in the
 * machine file and an observation of the call. CreateProcessW and CreateProcessWithTokenW differ
 * in whose name the new process gets, the caller's own or the token's, and then share
 * startProcess. A token copied by DuplicateTokenEx stands for the same account, so it starts
 * programs under the same name. ProcessIdToSessionId answers for real and simulated processes
 * alike.
 */
#include "winshim/process/WinProcessStart.h"

#include "winshim/base/Utf.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/ObjectNamespace.h"
#include "winshim/process/ProcessTable.h"
#include "winshim/process/SimProcesses.h"
#include "winshim/shell/CommandLineSplit.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program a start names: the application name, else the command line's first argument.
std::string programOf(LPCWSTR applicationName, LPCWSTR commandLine)
{
    // The application name is taken whole, spaces included; just the command line is split, so
    // "C:\My Tools\a.exe" -x in quotes gives C:\My Tools\a.exe.
    if (applicationName)
        return winshim::toUtf8(applicationName);
    if (!commandLine)
        return std::string();
    const std::vector<std::string> arguments = winshim::splitWindowsArguments(commandLine);
    return arguments.empty() ? std::string() : arguments.front();
}

std::string ownUser()
{
    WCHAR name[256] = {};
    DWORD size = 256;
    // Without a name the result is empty, and the process is still started, with an empty user.
    return GetUserNameW(name, &size) ? winshim::toUtf8(name) : std::string();
}

BOOL startProcess(const char *call, const std::string &user, LPCWSTR applicationName, LPCWSTR commandLine,
                  const STARTUPINFOW *startupInfo, PROCESS_INFORMATION *information)
{
    const std::string program = programOf(applicationName, commandLine);
    // All arguments are checked before the start, so a refused call leaves no entry behind. cb
    // must equal the structure's size exactly.
    if (!startupInfo || startupInfo->cb != sizeof(STARTUPINFOW) || !information || program.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD pid = winshim::startSimulatedProcess(program, user, winshim::currentSessionId());
    const std::string line = commandLine ? winshim::toUtf8(commandLine) : program;
    winshim::observe("processes", winshim::Json{{"call", call}, {"commandLine", line}, {"user", user}, {"pid", pid}});
    // Access 0 has no bit that an entry could deny. Both handles name the process, but they come
    // from separate calls, so the caller closes each one.
    information->hProcess = winshim::openSimulatedProcess(pid, 0);
    information->hThread = winshim::openSimulatedProcess(pid, 0);
    information->dwProcessId = pid;
    // Ids given to started processes are at least 4 apart, so pid + 1 does not meet the id of
    // another one: 5000000 has thread 5000001, and the next process is 5000004.
    information->dwThreadId = pid + 1;
    return TRUE;
}

} // namespace

BOOL WINAPI DuplicateTokenEx(HANDLE token, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE,
                             PHANDLE newToken)
{
    if (winshim::failsByPlan("DuplicateTokenEx", ERROR_ACCESS_DENIED))
        return FALSE;
    if (!newToken) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *newToken = winshim::copyToken(token);
    // A handle that is not a token gives null here and so FALSE.
    return *newToken != nullptr;
}

BOOL WINAPI CreateProcessWithTokenW(HANDLE token, DWORD, LPCWSTR applicationName, LPWSTR commandLine, DWORD, LPVOID,
                                    LPCWSTR, STARTUPINFOW *startupInfo, PROCESS_INFORMATION *processInformation)
{
    if (winshim::failsByPlan("CreateProcessWithTokenW", ERROR_ACCESS_DENIED))
        return FALSE;
    std::string user;
    // The name is settled now and stored in the new entry, so the process keeps its user after the
    // token is closed.
    if (!winshim::tokenUser(token, user))
        return FALSE;
    return startProcess("CreateProcessWithTokenW", user, applicationName, commandLine, startupInfo, processInformation);
}

BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL, DWORD, LPVOID, LPCWSTR, STARTUPINFOW *startupInfo,
                           PROCESS_INFORMATION *processInformation)
{
    if (winshim::failsByPlan("CreateProcessW", ERROR_FILE_NOT_FOUND))
        return FALSE;
    return startProcess("CreateProcessW", ownUser(), applicationName, commandLine, startupInfo, processInformation);
}

BOOL WINAPI ProcessIdToSessionId(DWORD processId, DWORD *sessionId)
{
    if (winshim::failsByPlan("ProcessIdToSessionId", ERROR_ACCESS_DENIED))
        return FALSE;
    // The entry outlives the process, so an ended simulated process still has a session.
    const winshim::Json simulated = winshim::simulatedProcess(processId);
    struct stat info {};
    // /proc is consulted only for ids that are not simulated; its directory exists as long as the
    // process does.
    const bool real = simulated.is_null() && stat(("/proc/" + std::to_string(processId)).c_str(), &info) == 0;
    if (!sessionId || (simulated.is_null() && !real)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Real processes are all placed in the caller's session, which also serves simulated entries
    // that name none.
    const DWORD own = winshim::currentSessionId();
    *sessionId = real ? own : DWORD(winshim::intOf(winshim::member(simulated, "session"), own));
    return TRUE;
}
