#include "common/windows/SystemModule.h"

namespace Vymora {

// A module loaded already costs nothing more. Loading from System32 alone keeps a planted DLL of the
// same name beside the program or in the working folder from being taken; Windows 7 without its
// loader update refuses that flag, and only there is the ordinary search left.
HMODULE systemModule(const WCHAR *name)
{
    if (HMODULE loaded = GetModuleHandleW(name))
        return loaded;
    if (HMODULE system = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        return system;
    return LoadLibraryW(name);
}

FARPROC systemFunction(const WCHAR *module, const char *name)
{
    HMODULE found = systemModule(module);
    return found ? GetProcAddress(found, name) : nullptr;
}

} // namespace Vymora
