#pragma once
// Memory the system allocated and handed to the caller to free: LocalAlloc's heap (LocalOwner, as
// PowerGetActiveScheme hands out) and COM's task allocator (CoTaskMemOwner, as SHGetKnownFolderPath and
// StringFromCLSID hand out). Header-only, so that the tray's code owns such memory the same way.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

// Free is the allocator's own freeing call.
template <typename T, auto Free>
struct SystemMemoryTraits {
    using Handle = T *;
    static Handle none() { return nullptr; }
    static bool valid(Handle memory) { return memory != nullptr; }
    static void close(Handle memory) { Free(memory); }
};

template <typename T>
using LocalOwner = ResourceOwner<SystemMemoryTraits<T, LocalFree>>;
template <typename T>
using CoTaskMemOwner = ResourceOwner<SystemMemoryTraits<T, CoTaskMemFree>>;

} // namespace Vymora
