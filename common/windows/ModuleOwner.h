#pragma once
// A loaded module (a DLL) that is unloaded when its owner goes. Header-only, so that the tray's code
// owns its modules the same way.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

struct ModuleTraits {
    using Handle = HMODULE;
    static Handle none() { return nullptr; }
    static bool valid(Handle module) { return module != nullptr; }
    static void close(Handle module) { FreeLibrary(module); }
};

using ModuleOwner = ResourceOwner<ModuleTraits>;

} // namespace Vymora
