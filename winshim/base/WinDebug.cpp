#include "winshim/base/WinDebug.h"

#include "winshim/base/Utf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string debugOutputPath()
{
    const char *machine = std::getenv("WINSHIM_MACHINE");
    if (!machine || !*machine)
        return std::string();
    std::string path(machine);
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "debug-output.txt";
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

void WINAPI OutputDebugStringW(LPCWSTR text)
{
    const std::string path = debugOutputPath();
    if (!text || path.empty())
        return;
    const std::string bytes = winshim::toUtf8(text);
    // One write of the whole text on an append descriptor: calls from several processes or threads
    // never interleave inside a text.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, bytes.data(), bytes.size());
    (void)written;
    close(fd);
}
