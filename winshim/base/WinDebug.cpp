#include "winshim/base/WinDebug.h"

#include "winshim/base/Utf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// "debug-output.txt" beside the machine's file, into a fixed buffer: false without a machine or when
// the path does not fit.
bool debugOutputPath(char *path, size_t size)
{
    const char *machine = std::getenv("WINSHIM_MACHINE");
    if (!machine || !*machine)
        return false;
    const char *slash = std::strrchr(machine, '/');
    const size_t folder = slash ? size_t(slash - machine) + 1 : 0;
    const char name[] = "debug-output.txt";
    if (folder + sizeof name > size)
        return false;
    std::memcpy(path, machine, folder);
    std::memcpy(path + folder, name, sizeof name);
    return true;
}

// UTF-16 to UTF-8 into a fixed buffer; false when it does not fit.
bool narrowText(LPCWSTR text, char *out, size_t size, size_t &used)
{
    size_t length = 0;
    while (text[length])
        ++length;
    used = 0;
    for (size_t i = 0; i < length;) {
        char32_t c = 0;
        if (!winshim::nextUtf16(text, length, i, c))
            c = winshim::kReplacementCharacter;
        char units[4];
        const int count = winshim::encodeUtf8(c, units);
        if (used + size_t(count) > size)
            return false;
        for (int k = 0; k < count; ++k)
            out[used++] = units[k];
    }
    return true;
}

} // namespace

BOOL WINAPI IsDebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 10, "TracerPid:") == 0)
            return std::atoi(line.c_str() + 10) != 0 ? TRUE : FALSE;
    }
    return FALSE;
}

// A text that fits the stack buffer costs no allocation, so a crashing thread can write its last
// line here too; a longer one is converted on the heap.
void WINAPI OutputDebugStringW(LPCWSTR text)
{
    char path[4096];
    if (!text || !debugOutputPath(path, sizeof path))
        return;
    char stackBytes[4096];
    size_t size = 0;
    std::string heapBytes;
    const char *bytes = stackBytes;
    if (!narrowText(text, stackBytes, sizeof stackBytes, size)) {
        heapBytes = winshim::toUtf8(text);
        bytes = heapBytes.data();
        size = heapBytes.size();
    }
    // One write of the whole text on an append descriptor: calls from several processes or threads
    // never interleave inside a text.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, bytes, size);
    (void)written;
    close(fd);
}
