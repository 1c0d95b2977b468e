#pragma once
// A registry key that closes itself. Header-only, so that the tray's code owns its keys the same way.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

struct RegKeyTraits {
    using Handle = HKEY;
    static Handle none() { return nullptr; }
    static bool valid(Handle key) { return key != nullptr; }
    static void close(Handle key) { RegCloseKey(key); }
};

using RegKeyOwner = ResourceOwner<RegKeyTraits>;

} // namespace Vymora
