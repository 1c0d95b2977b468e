/*
 * Starts a real child process for a shell request. The request is recorded first, then a planned
 * fault or a declined elevation may end it; otherwise the parameters are split into arguments, the
 * process is spawned and its id noted, with a handle opened only on request.
 */
#include "winshim/shell/WinShell.h"

#include "winshim/base/Utf.h"
#include "winshim/machine/Machine.h"
#include "winshim/process/ProcessTable.h"
#include "winshim/shell/CommandLineSplit.h"

#include <cstdint>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::u16string textOf(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

bool elevationDeclined(const std::u16string &verb)
{
    return verb == u"runas" && winshim::boolOf(winshim::member(winshim::machineSetting("shell"), "declineElevation"));
}

// The caller's environment, with the elevation mark for a "runas" start.
std::vector<std::string> childEnvironment(bool elevated)
{
    std::vector<std::string> entries;
    // An inherited mark is dropped, so a plain start from an elevated process does not pass it on.
    for (char **entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("WINSHIM_ELEVATED=", 0) != 0)
            entries.emplace_back(*entry);
    if (elevated)
        entries.emplace_back("WINSHIM_ELEVATED=1");
    return entries;
}

std::vector<char *> pointersTo(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    // Points into the strings themselves, so the vector must stay alive and unchanged until the
    // spawn.
    for (std::string &text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

pid_t spawn(const std::string &file, const std::u16string &parameters, bool elevated)
{
    std::vector<std::string> arguments = winshim::splitWindowsArguments(parameters);
    // The parameters lack the program's name, which must come first in argv.
    arguments.insert(arguments.begin(), file);
    std::vector<std::string> environment = childEnvironment(elevated);
    std::vector<char *> argv = pointersTo(arguments);
    std::vector<char *> envp = pointersTo(environment);
    pid_t pid = 0;
    // Returns an error number on failure, turned here into the 0 that the caller tests for.
    if (posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return 0;
    return pid;
}

} // namespace

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW *info)
{
    if (!info || !info->lpFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string verb = textOf(info->lpVerb);
    const std::string file = winshim::toUtf8(info->lpFile);
    const std::u16string parameters = textOf(info->lpParameters);
    winshim::observe("shell",
                     {{"verb", winshim::toUtf8(verb)}, {"file", file}, {"parameters", winshim::toUtf8(parameters)}});
    // Done before the checks below, so that refused starts are recorded too.
    winshim::flushObserved();
    info->hProcess = nullptr;
    if (winshim::failsByPlan("ShellExecuteExW", ERROR_FILE_NOT_FOUND))
        return FALSE;
    if (elevationDeclined(verb)) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    const pid_t pid = spawn(file, parameters, verb == u"runas");
    if (pid <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    winshim::noteChildProcess(pid);
    // Windows callers take a value above 32 as success.
    info->hInstApp = reinterpret_cast<HINSTANCE>(intptr_t(42));
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = winshim::openProcessHandle(pid);
    return TRUE;
}
