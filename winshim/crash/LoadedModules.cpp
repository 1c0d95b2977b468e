/*
 * Finds which mapped image holds an address, or which path belongs to an image base, and builds
 * the module handle and file name calls on that. LineReader feeds lines of /proc/self/maps to
 * parse, and findImageOf and findImageAt scan the resulting mappings afresh on each call. Buffers
 * are fixed and on the stack, with no heap use or locks, because the caller may be a thread that
 * has just crashed. A module handle is simply the image's base address.
 */
#include "winshim/crash/LoadedModules.h"
#include "winshim/crash/Crash.h"
#include "winshim/base/Utf.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Mapping {
    uintptr_t start;
    uintptr_t end;
    uintptr_t offset;
    // Points into the LineReader's buffer, so it must be copied before the next call to next().
    const char *path;
};

// Reads a text file line by line through a fixed buffer; longer lines are cut.
class LineReader {
public:
    LineReader() : fd_(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
    ~LineReader()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Returns a line inside the buffer with its newline replaced by a terminator. The pointer
    // holds until the next call, which may move or overwrite the bytes.
    const char *next()
    {
        for (;;) {
            for (size_t i = begin_; i < end_; ++i) {
                if (buffer_[i] != '\n')
                    continue;
                buffer_[i] = 0;
                const char *line = buffer_ + begin_;
                begin_ = i + 1;
                return line;
            }
            if (!refill())
                return nullptr;
        }
    }

private:
    bool refill()
    {
        if (fd_ < 0)
            return false;
        size_t kept = end_ - begin_;
        // A full buffer without a newline is dropped; keeping it would ask read for zero bytes,
        // which looks like the end of the file.
        if (kept == sizeof buffer_ - 1)
            kept = 0;
        // Moves the unfinished line to the front. Copying upwards works although the ranges may
        // overlap, as the target is never above the source.
        for (size_t i = 0; i < kept; ++i)
            buffer_[i] = buffer_[begin_ + i];
        begin_ = 0;
        end_ = kept;
        const ssize_t n = read(fd_, buffer_ + end_, sizeof buffer_ - 1 - end_);
        if (n <= 0)
            return false;
        end_ += size_t(n);
        return true;
    }

    int fd_;
    char buffer_[8192];
    size_t begin_ = 0;
    size_t end_ = 0;
};

// Stops at the first character that is not a lower-case hex digit and returns its position; with
// no digits the value is 0.
const char *readHex(const char *p, uintptr_t &value)
{
    value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + uintptr_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + uintptr_t(c - 'a' + 10);
        else
            return p;
    }
}

const char *skipField(const char *p)
{
    while (*p && *p != ' ')
        ++p;
    while (*p == ' ')
        ++p;
    return p;
}

// "start-end perms offset dev inode   path"; only mappings of files count.
bool parse(const char *line, Mapping &m)
{
    const char *p = readHex(line, m.start);
    if (*p != '-')
        return false;
    p = readHex(p + 1, m.end);
    // The first skip only passes the blank after the end address, the second the permissions. For
    // "5000-6000 r-xp 00001000 08:01 42 /bin/x" this reaches the offset, 0x1000, and the three
    // skips below then reach "/bin/x".
    p = skipField(skipField(p));
    p = readHex(p, m.offset);
    p = skipField(skipField(skipField(p)));
    m.path = p;
    // Rejects anonymous mappings, which have no path, and bracketed names such as [heap].
    return *p == '/';
}

bool samePath(const char *a, const char *b)
{
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// No module handle names the program the process runs, as the kernel resolved it.
bool runningProgram(char *path, size_t pathSize)
{
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t length = readlink("/proc/self/exe", path, pathSize - 1);
    if (length <= 0)
        return false;
    path[length] = 0;
    return true;
}

// The size must be at least 1, since the terminator is written regardless.
void copyPath(const char *from, char *to, size_t size)
{
    size_t i = 0;
    for (; from[i] && i + 1 < size; ++i)
        to[i] = from[i];
    to[i] = 0;
}

} // namespace

namespace winshim {

bool findImageOf(uintptr_t address, uintptr_t &base, char *path, size_t pathSize)
{
    LineReader maps;
    char first[512] = "";
    uintptr_t firstStart = 0;
    Mapping m{};
    while (const char *line = maps.next()) {
        if (!parse(line, m))
            continue;
        // The kernel lists mappings by ascending address, so an image's offset-0 mapping comes
        // before its others. If a library has offset 0 at 0x7000 and offset 0x1000 at 0x8000,
        // address 0x8123 yields base 0x7000.
        if (m.offset == 0) {
            copyPath(m.path, first, sizeof first);
            firstStart = m.start;
        }
        if (address < m.start || address >= m.end)
            continue;
        // A different path means the remembered start belongs to another file, so no base can be
        // given.
        if (!samePath(m.path, first))
            return false;
        base = firstStart;
        copyPath(m.path, path, pathSize);
        return true;
    }
    return false;
}

bool findImageAt(uintptr_t base, char *path, size_t pathSize)
{
    if (base == 0)
        return runningProgram(path, pathSize);
    LineReader maps;
    Mapping m{};
    while (const char *line = maps.next()) {
        // Both tests are needed: an address that starts a later segment of an image is not its
        // base.
        if (parse(line, m) && m.start == base && m.offset == 0) {
            copyPath(m.path, path, pathSize);
            return true;
        }
    }
    return false;
}

} // namespace winshim

BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE *module)
{
    uintptr_t base = 0;
    char path[8];
    // Cleared first, so a caller sees null after any failure.
    if (module)
        *module = nullptr;
    if (!module || !(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!winshim::findImageOf(reinterpret_cast<uintptr_t>(moduleName), base, path, sizeof path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *module = reinterpret_cast<HMODULE>(base);
    return TRUE;
}

// As on Windows, a name that does not fit is cut, and the result is then the buffer's size.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    char path[1024];
    if (!fileName || size == 0 || !winshim::findImageAt(reinterpret_cast<uintptr_t>(module), path, sizeof path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    copyPath(path, fileName, size);
    DWORD length = 0;
    while (fileName[length])
        ++length;
    // A character left in the full path at the copied length means it was cut. "/bin/x" with size
    // 4 is stored as "/bi", and the result is 4.
    if (path[length]) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return length;
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE *module)
{
    // With FROM_ADDRESS the "name" is an address inside the module, so both forms are one.
    return GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(moduleName), module);
}

// Decodes the UTF-8 path without allocating, so a crashing thread can call it too.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    char path[1024];
    if (!fileName || size == 0 || !winshim::findImageAt(reinterpret_cast<uintptr_t>(module), path, sizeof path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    DWORD length = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(path);
    size_t pathLength = 0;
    while (path[pathLength])
        ++pathLength;
    size_t i = 0;
    while (i < pathLength) {
        // The position moves on only once the units are stored, so after the loop i below
        // pathLength means the name was cut.
        size_t next = i;
        char32_t c = 0;
        if (!winshim::nextUtf8(bytes, pathLength, next, c))
            c = winshim::kReplacementCharacter;
        char16_t units[2];
        const int count = winshim::encodeUtf16(c, units);
        // Keeps room for the terminator and never splits a surrogate pair: with size 4 and 2 units
        // stored, a pair no longer fits.
        if (length + DWORD(count) >= size)
            break;
        for (int k = 0; k < count; ++k)
            fileName[length++] = units[k];
        i = next;
    }
    fileName[length] = 0;
    if (i < pathLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return length;
}
