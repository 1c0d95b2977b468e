#include "common/windows/WindowsBuild.h"

#include "winapi.h"

namespace Vymora {

uint32_t queryWindowsBuild()
{
    HMODULE ntdll = GetModuleHandleW(VY_W("ntdll.dll"));
    if (!ntdll)
        ntdll = LoadLibraryExW(VY_W("ntdll.dll"), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!ntdll)
        ntdll = LoadLibraryW(VY_W("ntdll.dll"));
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

uint32_t windowsBuildNumber()
{
    static const uint32_t build = queryWindowsBuild();
    return build;
}

} // namespace Vymora
