/*
 * Serves the Win32 file calls with POSIX system calls. The calls that take a name convert it to
 * UTF-8 in a stack buffer and hand that to the system; CreateFileW also enters the descriptor it
 * gets in the handle table, where WriteFile, ReadFile and FlushFileBuffers look it up again.
 * Failures come back through SetLastError, as a translated errno or as one fixed code for a call.
 * Share modes, security attributes, file flags and OVERLAPPED are ignored, so every read and write
 * is synchronous and works at the descriptor's own position.
 */
#include "winshim/base/Utf.h"
#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/objects/HandleTable.h"
#include "winshim/objects/Objects.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Everything here runs on a crashing thread as well: no allocation, no locks, only system calls.

namespace {

// UTF-16 to UTF-8 into a fixed buffer; a backslash becomes a slash. False when it does not fit.
bool narrowPath(LPCWSTR wide, char *out, size_t size)
{
    size_t length = 0;
    while (wide[length])
        ++length;
    size_t n = 0;
    for (size_t i = 0; i < length;) {
        char32_t c = 0;
        // A unit that does not decode becomes the replacement character, so the path is still
        // converted rather than refused.
        if (!winshim::nextUtf16(wide, length, i, c))
            c = winshim::kReplacementCharacter;
        // Preset to the slash: for a backslash count is 1 and units is used as it stands, without
        // encoding c.
        char units[4] = {'/'};
        const int count = c == u'\\' ? 1 : winshim::encodeUtf8(c, units);
        // ">=" keeps one byte free for the terminating zero: with size 8, seven bytes fit and an
        // eighth is refused.
        if (n + size_t(count) >= size)
            return false;
        for (int k = 0; k < count; ++k)
            out[n++] = units[k];
    }
    out[n] = 0;
    return true;
}

// "\\?\..." names a device interface, which the simulated driver may answer; checked without
// allocating, so that the crash paths' files never reach it.
bool isDevicePath(LPCWSTR name)
{
    return name && name[0] == u'\\' && name[1] == u'\\' && name[2] == u'?' && name[3] == u'\\';
}

// Access chooses the open mode, disposition what happens to an existing or absent file; -1 for an
// unknown disposition. GENERIC_WRITE outranks FILE_APPEND_DATA, so O_APPEND is set only without
// it. With none of these rights the file opens read-only, as O_RDONLY is 0 on Linux.
int openFlags(DWORD access, DWORD disposition)
{
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        flags |= O_WRONLY;
    else if (access & FILE_APPEND_DATA)
        flags |= O_WRONLY | O_APPEND;
    switch (disposition) {
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
    case OPEN_EXISTING: return flags;
    case OPEN_ALWAYS: return flags | O_CREAT;
    case TRUNCATE_EXISTING: return flags | O_TRUNC;
    default: return -1;
    }
}

// Takes errno as the failed call left it, so it must be read before another call can change it.
// Whatever has no case of its own is reported as access denied.
DWORD errorOf(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_ACCESS_DENIED;
    }
}

} // namespace

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD creationDisposition, DWORD, HANDLE)
{
    HANDLE device = INVALID_HANDLE_VALUE;
    // A device name the driver does not answer falls through and is tried as an ordinary path.
    if (isDevicePath(fileName) && winshim::openDriverInterface(fileName, device))
        return device;
    char path[4 * MAX_PATH];
    const int flags = openFlags(desiredAccess, creationDisposition);
    if (!fileName || flags < 0 || !narrowPath(fileName, path, sizeof path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = open(path, flags, 0644);
    if (fd < 0) {
        SetLastError(errorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = winshim::addHandle(winshim::HandleKind::File, fd, nullptr);
    if (!handle) {
        // The table did not take the descriptor, so it must be closed here or it would leak.
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD *bytesWritten, LPOVERLAPPED)
{
    winshim::HandleEntry entry;
    if (bytesWritten)
        *bytesWritten = 0;
    if (!winshim::findHandle(file, winshim::HandleKind::File, entry))
        return FALSE;
    const char *bytes = static_cast<const char *>(buffer);
    DWORD done = 0;
    // write may take fewer bytes than asked, so the rest is offered again. If 6 of 10 bytes go out
    // and the next write fails, the caller gets FALSE with *bytesWritten at 6. A request for 0
    // bytes succeeds without a system call.
    while (done < bytesToWrite) {
        const ssize_t n = write(entry.fd, bytes + done, bytesToWrite - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetLastError(ERROR_WRITE_FAULT);
            break;
        }
        done += DWORD(n);
    }
    if (bytesWritten)
        *bytesWritten = done;
    return done == bytesToWrite;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD *bytesRead, LPOVERLAPPED)
{
    winshim::HandleEntry entry;
    if (bytesRead)
        *bytesRead = 0;
    if (!winshim::findHandle(file, winshim::HandleKind::File, entry))
        return FALSE;
    ssize_t n = -1;
    // Repeated only when a signal interrupted it; a short read is returned as it is. At the end of
    // the file n is 0, which is success with *bytesRead at 0.
    do
        n = read(entry.fd, buffer, bytesToRead);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (bytesRead)
        *bytesRead = DWORD(n);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    winshim::HandleEntry entry;
    if (!winshim::findHandle(file, winshim::HandleKind::File, entry))
        return FALSE;
    if (fsync(entry.fd) != 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName)
{
    char path[4 * MAX_PATH];
    if (!fileName || !narrowPath(fileName, path, sizeof path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // unlink refuses a directory, which then reports ERROR_ACCESS_DENIED through errorOf's
    // default.
    if (unlink(path) != 0) {
        SetLastError(errorOf(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR fileName)
{
    char path[4 * MAX_PATH];
    if (!fileName || !narrowPath(fileName, path, sizeof path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat status {};
    // stat follows symbolic links, so a link to a folder counts as a directory and a dangling one
    // as not found.
    if (stat(path, &status) != 0) {
        SetLastError(errorOf(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES)
{
    char path[4 * MAX_PATH];
    if (!pathName || !narrowPath(pathName, path, sizeof path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (mkdir(path, 0755) != 0) {
        // EEXIST is caught before errorOf, which would turn it into ERROR_FILE_EXISTS, the code
        // for files.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : errorOf(errno));
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI GetStdHandle(DWORD stdHandle)
{
    switch (stdHandle) {
    case STD_INPUT_HANDLE: return reinterpret_cast<HANDLE>(intptr_t(4));
    case STD_OUTPUT_HANDLE: return reinterpret_cast<HANDLE>(intptr_t(8));
    case STD_ERROR_HANDLE: return reinterpret_cast<HANDLE>(intptr_t(12));
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
}

DWORD WINAPI GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    const char *folder = std::getenv("TMPDIR");
    if (!folder || !*folder)
        folder = "/tmp";
    // Byte-wise widening: a temporary folder is ASCII in every set-up we run.
    DWORD length = 0;
    while (folder[length])
        ++length;
    // The fallback above also covers an empty TMPDIR, so length is at least 1 and this index is
    // valid.
    const bool slash = folder[length - 1] == '/';
    const DWORD needed = length + (slash ? 0 : 1);
    // needed leaves out the terminating zero. For "/tmp" it is 5: a buffer of 5 is left untouched
    // and 6 is returned, the size to bring; a buffer of 6 receives "/tmp/" and 5 is returned.
    if (!buffer || bufferLength <= needed)
        return needed + 1;
    for (DWORD i = 0; i < length; ++i)
        buffer[i] = WCHAR(static_cast<unsigned char>(folder[i]));
    if (!slash)
        buffer[length] = u'/';
    buffer[needed] = 0;
    return needed;
}
