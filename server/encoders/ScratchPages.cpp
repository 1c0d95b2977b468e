#include "server/encoders/ScratchPages.h"

#include "winapi.h"

#include <algorithm>

namespace Vymora {

namespace {

// The page of Windows on x64 and on ARM64.
constexpr uintptr_t pageBytes = 4096;

} // namespace

void ScratchPages::afterUse(uint8_t *bytes, size_t used)
{
    if (used > keep_) {
        reached_ = std::max(reached_, used);
        return;
    }
    giveBack(bytes);
}

void ScratchPages::giveBack(uint8_t *bytes)
{
    if (!bytes || !holdsSpare())
        return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t from = (base + keep_ + pageBytes - 1) / pageBytes * pageBytes;
    const uintptr_t to = (base + reached_) / pageBytes * pageBytes;
    reached_ = 0;
    if (to > from)
        DiscardVirtualMemory(reinterpret_cast<PVOID>(from), SIZE_T(to - from));
}

} // namespace Vymora
