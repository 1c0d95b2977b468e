#pragma once
// Device contexts that give themselves back, one owner per way of getting one: a memory DC made by
// CreateCompatibleDC is deleted, the screen's DC from GetDC(nullptr) is released. Header-only, so that
// the tray's code owns its DCs the same way. A bitmap selected into a memory DC is selected out before
// the DC goes.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

struct MemoryDcTraits {
    using Handle = HDC;
    static Handle none() { return nullptr; }
    static bool valid(Handle dc) { return dc != nullptr; }
    static void close(Handle dc) { DeleteDC(dc); }
};

struct ScreenDcTraits {
    using Handle = HDC;
    static Handle none() { return nullptr; }
    static bool valid(Handle dc) { return dc != nullptr; }
    static void close(Handle dc) { ReleaseDC(nullptr, dc); }
};

using MemoryDcOwner = ResourceOwner<MemoryDcTraits>;
using ScreenDcOwner = ResourceOwner<ScreenDcTraits>;

} // namespace Vymora
