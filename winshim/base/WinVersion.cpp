#include "winshim/base/ShimControl.h"
#include "winshim/base/WinVersion.h"

#include <atomic>

namespace {
std::atomic<DWORD> windowsBuild{22631};
}

NTSTATUS WINAPI RtlGetVersion(RTL_OSVERSIONINFOW *info)
{
    if (!info)
        return STATUS_INVALID_PARAMETER;
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = windowsBuild.load();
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
