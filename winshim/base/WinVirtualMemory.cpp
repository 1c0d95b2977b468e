#include "winshim/base/WinVirtualMemory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Windows' page; callers align to it.
constexpr uintptr_t windowsPage = 4096;

} // namespace

DWORD WINAPI DiscardVirtualMemory(PVOID address, SIZE_T size)
{
    const uintptr_t from = reinterpret_cast<uintptr_t>(address);
    if (!address || size == 0 || from % windowsPage != 0 || size % windowsPage != 0)
        return ERROR_INVALID_PARAMETER;
    // A host with larger pages gives back only the whole pages of its own inside the range.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (from + page - 1) / page * page;
    const uintptr_t end = (from + size) / page * page;
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
    return ERROR_SUCCESS;
}
