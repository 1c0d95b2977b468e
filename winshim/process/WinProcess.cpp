/*
 * Answers the Windows calls on processes and their owners from two sources: Linux itself, and the
 * machine file for simulated or altered processes. The kind of handle decides the path: simulated
 * ones go to the entries of SimProcesses, real ones to /proc and the pidfd. A token is a handle
 * holding a 32-bit account number, which GetTokenInformation writes into a security id and
 * LookupAccountSidW reads back and turns into a name. The fault plan is asked before a call does
 * its work, so a planned failure changes nothing else.
 */
#include "winshim/process/WinProcess.h"

#include "winshim/base/Utf.h"
#include "winshim/console/WinConsole.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/HandleTable.h"
#include "winshim/process/ProcessTable.h"
#include "winshim/process/SimProcesses.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Accounts are told apart by the last part of their security id: a Linux user id, or for a process
// the machine file shows as another user's, this flag with the process id.
constexpr uint32_t machineAccountFlag = 0x40000000u;
// 8 header bytes and two sub-authorities of 4 bytes each; it must match what writeSid writes.
constexpr DWORD sidSize = 16;
// A security id that names no account.
constexpr DWORD errorNoneMapped = 1332;

winshim::Json processEntry(pid_t pid)
{
    return winshim::member(winshim::machineSetting("processes"), std::to_string(pid));
}

// What a process handle (its id) or a token (its account) carries.
bool handleValue(HANDLE handle, winshim::HandleKind kind, uint32_t &value)
{
    winshim::HandleEntry entry;
    if (!winshim::findHandle(handle, kind, entry))
        return false;
    // The number was stored in the pointer itself, so it is cast back and not read through.
    value = uint32_t(reinterpret_cast<intptr_t>(entry.object));
    return true;
}

// Copies text with its terminator, or fails with the needed size in size. On success size stays as
// it was, because the callers report the length differently, some with the terminator and some
// without. size must not be null.
bool copyOut(const std::u16string &text, LPWSTR buffer, PDWORD size)
{
    // Counted with the terminator: a text of 3 characters needs 4.
    const DWORD needed = DWORD(text.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(buffer, text.c_str(), needed * sizeof(char16_t));
    return true;
}

// Turns an account number back into a name, empty when there is none. With the flag set the rest
// is a process id, and its size tells the source: 0x404C4B40 is the flag with 5000000, a simulated
// process, while lower ids are looked up in "processes". Without the flag it is a Linux user id.
std::string accountName(uint32_t account)
{
    const DWORD pid = account & ~machineAccountFlag;
    if ((account & machineAccountFlag) && pid >= winshim::firstSimulatedPid)
        return winshim::textOf(winshim::member(winshim::simulatedProcess(pid), "user"));
    if (account & machineAccountFlag)
        return winshim::textOf(winshim::member(processEntry(pid_t(pid)), "user"));
    if (const passwd *entry = getpwuid(uid_t(account)))
        return entry->pw_name;
    return std::string();
}

std::string computerName()
{
    char name[256] = {};
    // One byte is held back because a name cut short may come without a terminator; the array is
    // zeroed, so the last byte ends it.
    gethostname(name, sizeof name - 1);
    std::string upper(name);
    // The cast matters: toupper is undefined for negative values, which a plain char above 127 can
    // be.
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// S-1-5-21-<account>, laid out as Windows lays a security id out.
void writeSid(BYTE *sid, uint32_t account)
{
    // Revision 1, two sub-authorities, then the authority 5 as six bytes with the highest first.
    const BYTE head[8] = {1, 2, 0, 0, 0, 0, 0, 5};
    // The account lands at offset 12, where LookupAccountSidW reads it.
    const uint32_t parts[2] = {21, account};
    std::memcpy(sid, head, sizeof head);
    std::memcpy(sid + sizeof head, parts, sizeof parts);
}

bool simulatedImage(DWORD pid, LPWSTR exeName, PDWORD size)
{
    const winshim::Json entry = winshim::simulatedProcess(pid);
    const std::u16string image = winshim::toUtf16(winshim::textOf(winshim::member(entry, "image")));
    if (!copyOut(image, exeName, size))
        return false;
    *size = DWORD(image.size());
    return true;
}

} // namespace

namespace winshim {

bool tokenUser(HANDLE token, std::string &user)
{
    uint32_t account = 0;
    if (!handleValue(token, HandleKind::Token, account))
        return false;
    user = accountName(account);
    return true;
}

HANDLE copyToken(HANDLE token)
{
    uint32_t account = 0;
    if (!handleValue(token, HandleKind::Token, account))
        return nullptr;
    // The new handle has its own table entry and shares just the account number with the old one.
    return addHandle(HandleKind::Token, -1, reinterpret_cast<void *>(intptr_t(account)));
}

} // namespace winshim

HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL, DWORD processId)
{
    if (winshim::failsByPlan("OpenProcess", ERROR_ACCESS_DENIED))
        return nullptr;
    // An ended simulated process does not match here; its id goes on to the Linux lookup, which
    // knows no id that high and so reports an invalid parameter.
    if (winshim::simulatedRunning(processId))
        return winshim::openSimulatedProcess(processId, desiredAccess);
    return winshim::openProcessHandle(pid_t(processId));
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR exeName, PDWORD size)
{
    if (winshim::failsByPlan("QueryFullProcessImageNameW", ERROR_ACCESS_DENIED))
        return FALSE;
    DWORD simulated = 0;
    if (size && winshim::simulatedHandlePid(process, simulated))
        return simulatedImage(simulated, exeName, size);
    uint32_t pid = 0;
    if (!handleValue(process, winshim::HandleKind::Process, pid) || !size)
        return FALSE;
    char path[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink writes no terminator, so the text is built from the returned length.
    const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0) {
        SetLastError(errno == ENOENT ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string text(path, size_t(length));
    // Linux adds this suffix to the link once the program's file has been removed or replaced;
    // "/opt/app (deleted)" becomes "/opt/app".
    const std::string deleted = " (deleted)";
    if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
        text.resize(text.size() - deleted.size());
    const std::u16string wide = winshim::toUtf16(text);
    if (!copyOut(wide, exeName, size))
        return FALSE;
    *size = DWORD(wide.size());
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode)
{
    if (winshim::failsByPlan("TerminateProcess", ERROR_ACCESS_DENIED))
        return FALSE;
    DWORD simulated = 0;
    // Simulated processes are settled here, so no signal is sent for them.
    if (winshim::simulatedHandlePid(process, simulated))
        return winshim::endSimulatedProcess(simulated, exitCode);
    winshim::HandleEntry entry;
    if (!winshim::findHandle(process, winshim::HandleKind::Process, entry))
        return FALSE;
    const pid_t pid = pid_t(reinterpret_cast<intptr_t>(entry.object));
    // Checked before the signal, since a SIGKILL cannot be taken back.
    if (winshim::boolOf(winshim::member(processEntry(pid), "refuseTerminate"))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The signal goes through the pidfd rather than the id, so it cannot hit a newer process that
    // was given the same id.
    if (syscall(SYS_pidfd_send_signal, entry.fd, SIGKILL, nullptr, 0) != 0) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // SIGKILL carries no exit code, so the wanted one is remembered apart, and just when the
    // signal was delivered.
    winshim::noteTerminated(pid, exitCode);
    return TRUE;
}

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD, PHANDLE token)
{
    if (winshim::failsByPlan("OpenProcessToken", ERROR_ACCESS_DENIED))
        return FALSE;
    DWORD simulated = 0;
    if (token && winshim::simulatedHandlePid(process, simulated)) {
        *token = winshim::addHandle(winshim::HandleKind::Token, -1,
                                    reinterpret_cast<void *>(intptr_t(machineAccountFlag | simulated)));
        return *token != nullptr;
    }
    // The current process is recognised by its handle value, without a table lookup, and its token
    // holds the effective user id.
    if (token && process == GetCurrentProcess()) {
        *token = winshim::addHandle(winshim::HandleKind::Token, -1, reinterpret_cast<void *>(intptr_t(geteuid())));
        return *token != nullptr;
    }
    uint32_t pid = 0;
    if (!handleValue(process, winshim::HandleKind::Process, pid) || !token)
        return FALSE;
    // The flagged number stays when the machine file names a user for this process; the name is
    // then looked up on each use of the token. Otherwise the owner of the /proc directory is
    // taken, a plain user id without the flag.
    uint32_t account = machineAccountFlag | pid;
    if (winshim::textOf(winshim::member(processEntry(pid_t(pid)), "user")).empty()) {
        struct stat info {};
        if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        account = uint32_t(info.st_uid);
    }
    *token = winshim::addHandle(winshim::HandleKind::Token, -1, reinterpret_cast<void *>(intptr_t(account)));
    return *token != nullptr;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                                PDWORD returnLength)
{
    if (winshim::failsByPlan("GetTokenInformation", ERROR_ACCESS_DENIED))
        return FALSE;
    uint32_t account = 0;
    if (!handleValue(token, winshim::HandleKind::Token, account))
        return FALSE;
    if (infoClass != TokenUser || !returnLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *returnLength = DWORD(sizeof(TOKEN_USER)) + sidSize;
    // The needed size is already stored, so a caller can ask with a null buffer first and then
    // allocate; with 64-bit pointers it is 16 + 16 = 32 bytes.
    if (!info || infoLength < *returnLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto *user = static_cast<TOKEN_USER *>(info);
    // The security id lies right behind the structure in the caller's buffer, so the Sid pointer
    // lasts no longer than that buffer.
    BYTE *sid = static_cast<BYTE *>(info) + sizeof(TOKEN_USER);
    writeSid(sid, account);
    user->User.Sid = sid;
    user->User.Attributes = 0;
    return TRUE;
}

DWORD WINAPI GetLengthSid(PSID sid)
{
    // Byte 1 holds the number of sub-authorities; the 2 that writeSid stores gives 8 + 8 = 16.
    const BYTE subAuthorities = static_cast<const BYTE *>(sid)[1];
    return 8 + 4 * DWORD(subAuthorities);
}

BOOL WINAPI LookupAccountSidW(LPCWSTR, PSID sid, LPWSTR name, PDWORD nameSize, LPWSTR domain, PDWORD domainSize,
                              SID_NAME_USE *use)
{
    if (winshim::failsByPlan("LookupAccountSidW", errorNoneMapped))
        return FALSE;
    if (!sid || !nameSize || !domainSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint32_t account = 0;
    // Skips the 8 header bytes and the first sub-authority. Copying avoids any demand on the
    // alignment of the caller's pointer.
    std::memcpy(&account, static_cast<const BYTE *>(sid) + 12, sizeof account);
    const std::string user = accountName(account);
    if (user.empty()) {
        SetLastError(errorNoneMapped);
        return FALSE;
    }
    const std::u16string wideName = winshim::toUtf16(user);
    const std::u16string wideDomain = winshim::toUtf16(computerName());
    // Equal sizes fail too, because the terminator needs room: a name of 5 characters takes a size
    // of 6. Both sizes are reported even when one buffer would do, so one retry is enough.
    if (!name || !domain || *nameSize <= wideName.size() || *domainSize <= wideDomain.size()) {
        *nameSize = DWORD(wideName.size() + 1);
        *domainSize = DWORD(wideDomain.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Neither copy can fail after the test above. The sizes reported afterwards leave the
    // terminator out.
    copyOut(wideName, name, nameSize);
    copyOut(wideDomain, domain, domainSize);
    *nameSize = DWORD(wideName.size());
    *domainSize = DWORD(wideDomain.size());
    if (use)
        *use = SidTypeUser;
    return TRUE;
}

BOOL WINAPI GetUserNameW(LPWSTR buffer, PDWORD size)
{
    if (winshim::failsByPlan("GetUserNameW", ERROR_ACCESS_DENIED))
        return FALSE;
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string user = accountName(uint32_t(geteuid()));
    // A user id without an entry in the user database, common in containers, falls back to the
    // environment.
    if (user.empty() && std::getenv("USER"))
        user = std::getenv("USER");
    const std::u16string wide = winshim::toUtf16(user);
    // Unlike in LookupAccountSidW, the size given on success counts the terminator: a name of 3
    // characters gives 4.
    if (!copyOut(wide, buffer, size))
        return FALSE;
    *size = DWORD(wide.size() + 1);
    return TRUE;
}
