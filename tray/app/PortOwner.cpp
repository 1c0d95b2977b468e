#include "tray/app/PortOwner.h"

#include "common/windows/HandleOwner.h"
#include "winshim/include/winapi.h"

#include <QFileInfo>
#include <QVector>

namespace {

constexpr int nameLength = 256;

// The first row of the table for family whose local port is port; 0 when none (or the table cannot
// be read).
template <typename Table>
int ownerIn(ULONG family, int port)
{
    // Listeners come and go between asking the table's size and reading it: a table that grew
    // meanwhile answers with the size it needs now, and is asked for again.
    DWORD size = 0;
    QVector<DWORD> buffer;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.fill(0, int((size + sizeof(DWORD) - 1) / sizeof(DWORD)));
        result = GetExtendedTcpTable(size ? buffer.data() : nullptr, &size, FALSE, family,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR)
        return 0;
    const auto *table = reinterpret_cast<const Table *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        if (ntohs(static_cast<unsigned short>(table->table[i].dwLocalPort)) == port)
            return int(table->table[i].dwOwningPid);
    return 0;
}

// The token's user, looked up; empty on any failure.
QString tokenAccount(HANDLE token)
{
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return QString();
    QVector<DWORD> buffer(int((size + sizeof(DWORD) - 1) / sizeof(DWORD)), 0);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return QString();
    WCHAR name[nameLength] = {};
    WCHAR domain[nameLength] = {};
    DWORD nameSize = nameLength;
    DWORD domainSize = nameLength;
    SID_NAME_USE use = SidTypeUser;
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
    if (!LookupAccountSidW(nullptr, user->User.Sid, name, &nameSize, domain, &domainSize, &use))
        return QString();
    return QString::fromUtf16(name, int(nameSize));
}

} // namespace

int tcpPortOwner(int port)
{
    const int owner = ownerIn<MIB_TCPTABLE_OWNER_PID>(AF_INET, port);
    if (owner != 0)
        return owner;
    return ownerIn<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port);
}

QString processOwner(int pid)
{
    const Vymora::HandleOwner process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)));
    if (!process)
        return QString();
    HANDLE token = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token))
        return QString();
    const Vymora::HandleOwner ownedToken(token);
    return tokenAccount(token);
}

QString processProgramName(int pid)
{
    const Vymora::HandleOwner process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)));
    if (!process)
        return QString();
    WCHAR path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &length))
        return QString();
    return QFileInfo(QString::fromUtf16(path, int(length))).completeBaseName();
}

QString currentUserName()
{
    WCHAR name[nameLength] = {};
    DWORD length = nameLength;
    if (!GetUserNameW(name, &length))
        return QString();
    return QString::fromUtf16(name);
}
