#pragma once
// Memory the system allocated and handed to the caller to free: LocalAlloc's heap (LocalOwner, as
// PowerGetActiveScheme hands out) and COM's task allocator (CoTaskMemOwner, as SHGetKnownFolderPath and
// StringFromCLSID hand out). Header-only, so that the tray's code owns such memory the same way.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

template <typename T>
struct LocalMemoryTraits {
    using Handle = T *;
    static Handle none() { return nullptr; }
    static bool valid(Handle memory) { return memory != nullptr; }
    static void close(Handle memory) { LocalFree(memory); }
};

template <typename T>
struct CoTaskMemoryTraits {
    using Handle = T *;
    static Handle none() { return nullptr; }
    static bool valid(Handle memory) { return memory != nullptr; }
    static void close(Handle memory) { CoTaskMemFree(memory); }
};

template <typename T>
using LocalOwner = ResourceOwner<LocalMemoryTraits<T>>;
template <typename T>
using CoTaskMemOwner = ResourceOwner<CoTaskMemoryTraits<T>>;

} // namespace Vymora
