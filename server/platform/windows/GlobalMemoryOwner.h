#pragma once
// A block of global memory that frees itself until it is handed to the clipboard (release()), which
// frees it from then on.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

struct GlobalMemoryTraits {
    using Handle = HGLOBAL;
    static Handle none() { return nullptr; }
    static bool valid(Handle memory) { return memory != nullptr; }
    static void close(Handle memory) { GlobalFree(memory); }
};

using GlobalMemoryOwner = ResourceOwner<GlobalMemoryTraits>;

} // namespace Vymora
