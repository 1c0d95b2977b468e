#include "server/platform/DisplayFactory.h"

#include "server/core/Log.h"
#include "server/platform/windows/VirtualDisplaySupport.h"

namespace Vymora {

namespace {

const char *refusalLine(int support)
{
    switch (support) {
    case DisplaySupportAvailable:
        return "no virtual display: the display manager is not part of this build";
    case DisplayDriverNotInstalled:
        return "no virtual display: the Halvorne Vare display driver is not installed";
    case DisplayArmPc:
        return "no virtual display: ARM PCs need a signed driver we cannot ship";
    case DisplayWindowsTooOld:
        return "no virtual display: indirect display drivers need Windows 10";
    default:
        return "no virtual display on this platform";
    }
}

} // namespace

std::unique_ptr<SysDisplay> createDisplay()
{
    logOut("%s", refusalLine(virtualDisplaySupport()));
    return nullptr;
}

} // namespace Vymora
