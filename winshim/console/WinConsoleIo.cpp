/*
 * Classifies handles by what their descriptor refers to, answers the console window calls with
 * fixed results, and reopens C streams with checked arguments.
 */
#include "winshim/console/WinConsoleIo.h"
#include "winshim/objects/HandleTable.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

DWORD WINAPI GetFileType(HANDLE file)
{
    winshim::HandleEntry entry;
    struct stat status;
    if (!winshim::findHandle(file, winshim::HandleKind::File, entry) || fstat(entry.fd, &status) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    if (S_ISCHR(status.st_mode))
        return FILE_TYPE_CHAR;
    // Sockets count as pipes; whatever is left, directories included, is reported as disk.
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

HWND WINAPI GetConsoleWindow()
{
    return nullptr;
}

BOOL WINAPI AttachConsole(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

errno_t freopen_s(FILE **result, const char *path, const char *mode, FILE *stream)
{
    if (!path || !mode || !stream) {
        if (result)
            *result = nullptr;
        return EINVAL;
    }
    // The match is exact and case-sensitive; other names go to freopen unchanged.
    const char *real = std::strcmp(path, "CONOUT$") == 0 ? "/dev/tty" : path;
    FILE *reopened = std::freopen(real, mode, stream);
    // On failure the caller's pointer becomes null, because freopen has already closed the old
    // stream.
    if (result)
        *result = reopened;
    return reopened ? 0 : errno;
}
