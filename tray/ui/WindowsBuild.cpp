#include "tray/ui/WindowsBuild.h"

#include "winapi.h"

namespace {

HMODULE ntdllModule()
{
    HMODULE module = GetModuleHandleW(VY_W("ntdll.dll"));
    if (!module)
        module = LoadLibraryExW(VY_W("ntdll.dll"), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        module = LoadLibraryW(VY_W("ntdll.dll"));
    return module;
}

// RtlGetVersion, unlike GetVersionEx, is not shimmed by the application's compatibility manifest.
uint32_t askNtdll()
{
    HMODULE ntdll = ntdllModule();
    if (!ntdll)
        return 0;
    using GetVersionFn = NTSTATUS(WINAPI *)(RTL_OSVERSIONINFOW *);
    auto getVersion = reinterpret_cast<GetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
    if (!getVersion)
        return 0;
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    return getVersion(&info) == STATUS_SUCCESS ? info.dwBuildNumber : 0;
}

} // namespace

uint32_t windowsBuild()
{
    static const uint32_t build = askNtdll();
    return build;
}
