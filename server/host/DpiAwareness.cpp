#include "server/host/DpiAwareness.h"

#include "winapi.h"

namespace Vymora {

namespace {

FARPROC lookUp(LPCWSTR moduleName, LPCSTR procName)
{
    HMODULE module = GetModuleHandleW(moduleName);
    if (!module)
        module = LoadLibraryExW(moduleName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        module = LoadLibraryW(moduleName);
    return module ? GetProcAddress(module, procName) : nullptr;
}

} // namespace

void setDpiAwareness()
{
    using SetContext = BOOL(WINAPI *)(DPI_AWARENESS_CONTEXT);
    using SetAwareness = HRESULT(WINAPI *)(PROCESS_DPI_AWARENESS);
    using SetAware = BOOL(WINAPI *)();

    static const auto setContext =
        reinterpret_cast<SetContext>(lookUp(VY_W("user32.dll"), "SetProcessDpiAwarenessContext"));
    if (setContext && setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        return;
    static const auto setAwareness =
        reinterpret_cast<SetAwareness>(lookUp(VY_W("shcore.dll"), "SetProcessDpiAwareness"));
    if (setAwareness && SUCCEEDED(setAwareness(PROCESS_PER_MONITOR_DPI_AWARE)))
        return;
    static const auto setAware = reinterpret_cast<SetAware>(lookUp(VY_W("user32.dll"), "SetProcessDPIAware"));
    if (setAware)
        setAware();
}

} // namespace Vymora
