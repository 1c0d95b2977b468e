#include "common/windows/WindowsBuild.h"

#include "common/windows/SystemModule.h"
#include "winapi.h"

namespace Vymora {

uint32_t queryWindowsBuild()
{
    using GetVersionFn = NTSTATUS(WINAPI *)(RTL_OSVERSIONINFOW *);
    auto getVersion = reinterpret_cast<GetVersionFn>(systemFunction(VY_W("ntdll.dll"), "RtlGetVersion"));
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
