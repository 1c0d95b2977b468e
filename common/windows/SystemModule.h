#pragma once
#include "winapi.h"

namespace Vymora {

// A module of the system's own folder, loaded when no one has loaded it yet, for the rest of the
// process: the programs look their optional Windows functions up in it. Null when the system has no
// such module.
HMODULE systemModule(const WCHAR *name);
// A function of such a module; null when the module or the function is missing.
FARPROC systemFunction(const WCHAR *module, const char *name);

} // namespace Vymora
