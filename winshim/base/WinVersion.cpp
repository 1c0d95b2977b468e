#include "winshim/base/ShimControl.h"
#include "winshim/base/WinVersion.h"
#include "winshim/machine/Machine.h"

#include <atomic>

namespace {
// 0: the simulated machine's "windowsBuild".
std::atomic<DWORD> windowsBuild{0};
}

NTSTATUS WINAPI RtlGetVersion(RTL_OSVERSIONINFOW *info)
{
    if (!info)
        return STATUS_INVALID_PARAMETER;
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    const DWORD build = windowsBuild.load();
    info->dwBuildNumber = build ? build : DWORD(winshim::intOf(winshim::machineSetting("windowsBuild")));
    info->dwPlatformId = 2;
    info->szCSDVersion[0] = 0;
    return STATUS_SUCCESS;
}

namespace winshim {

void setWindowsBuild(DWORD build)
{
    windowsBuild.store(build);
}

} // namespace winshim
