#include "server/encoders/ScratchBytes.h"

#include "winapi.h"

namespace Vymora {

namespace {

// The page of Windows on x64 and on ARM64.
constexpr uintptr_t pageBytes = 4096;

} // namespace

void releaseScratchPages(uint8_t *bytes, size_t keep, size_t used)
{
    if (!bytes || used <= keep)
        return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t from = (base + keep + pageBytes - 1) / pageBytes * pageBytes;
    const uintptr_t to = (base + used) / pageBytes * pageBytes;
    if (to > from)
        DiscardVirtualMemory(reinterpret_cast<PVOID>(from), SIZE_T(to - from));
}

} // namespace Vymora
