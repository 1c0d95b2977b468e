#include "tray/ui/ExplorerProcess.h"

#include "common/windows/HandleOwner.h"
#include "winshim/include/winapi.h"

#include <QDir>
#include <QString>

namespace {

constexpr DWORD StopWaitMs = 10000;
constexpr UINT StoppedExitCode = 1;

QString fromWide(const WCHAR *text)
{
    return QString::fromUtf16(text);
}

// The Windows folder's explorer.exe, native separators, lower case; the folder part empty when the
// system will not say where Windows lives.
QString expectedExplorerPath()
{
    WCHAR folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    const QString base = length == 0 || length >= MAX_PATH ? QString() : fromWide(folder);
    return QDir::toNativeSeparators(base + QStringLiteral("\\explorer.exe")).toLower();
}

QString imagePath(DWORD pid)
{
    const Vymora::HandleOwner process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return QString();
    WCHAR path[MAX_PATH * 4] = {};
    DWORD size = MAX_PATH * 4;
    const bool known = QueryFullProcessImageNameW(process.get(), 0, path, &size);
    return known ? QString::fromUtf16(path, qsizetype(size)) : QString();
}

bool isOurExplorer(const PROCESSENTRY32W &entry, DWORD session, const QString &expected)
{
    if (fromWide(entry.szExeFile).compare(QLatin1String("explorer.exe"), Qt::CaseInsensitive) != 0)
        return false;
    DWORD theirs = 0;
    if (!ProcessIdToSessionId(entry.th32ProcessID, &theirs) || theirs != session)
        return false;
    const QString image = imagePath(entry.th32ProcessID);
    return !image.isEmpty() && image.toLower() == expected;
}

bool stopOne(DWORD pid)
{
    const Vymora::HandleOwner process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!process)
        return false;
    if (!TerminateProcess(process.get(), StoppedExitCode))
        return false;
    WaitForSingleObject(process.get(), StopWaitMs);
    return true;
}

// The new process runs on its own: its handles are not kept.
bool started(BOOL ok, PROCESS_INFORMATION &info)
{
    if (!ok)
        return false;
    const Vymora::HandleOwner process(info.hProcess);
    const Vymora::HandleOwner thread(info.hThread);
    return true;
}

} // namespace

QList<quint32> findExplorerProcesses()
{
    QList<quint32> found;
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return found;
    const QString expected = expectedExplorerPath();
    const Vymora::HandleOwner snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (isOurExplorer(entry, session, expected))
            found.append(entry.th32ProcessID);
    return found;
}

HANDLE copyExplorerToken(quint32 pid)
{
    const Vymora::HandleOwner process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!process)
        return nullptr;
    HANDLE opened = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY, &opened))
        return nullptr;
    const Vymora::HandleOwner token(opened);
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(token.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary))
        return nullptr;
    return primary;
}

int stopExplorers(const QList<quint32> &pids)
{
    int stopped = 0;
    for (quint32 pid : pids)
        stopped += stopOne(pid) ? 1 : 0;
    return stopped;
}

bool restartExplorer(HANDLE token)
{
    // The command line is written into by the start functions, so each gets its own copy.
    const std::u16string command = QStringLiteral("\"%1\"").arg(expectedExplorerPath()).toStdU16String();
    PROCESS_INFORMATION info{};
    if (token) {
        std::u16string line = command;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (started(CreateProcessWithTokenW(token, 0, nullptr, line.data(), 0, nullptr, nullptr, &startup, &info),
                    info))
            return true;
    }
    std::u16string line = command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return started(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info),
                   info);
}
