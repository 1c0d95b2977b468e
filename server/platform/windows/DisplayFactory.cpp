#include "server/platform/DisplayFactory.h"

#include "common/windows/VirtualDisplaySupport.h"
#include "server/base/Log.h"
#include "server/platform/windows/WinDisplay.h"

namespace Vymora {

namespace {

// The one line the factory prints, which names the reason whenever it makes no manager.
const char *refusalLine(int support)
{
    switch (support) {
    case DisplaySupportAvailable:
        return "loaded display: ZaZirEzi";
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
    const int support = virtualDisplaySupport();
    logOut("%s", refusalLine(support));
    if (support != DisplaySupportAvailable)
        return nullptr;
    return std::make_unique<WinDisplay>();
}

} // namespace Vymora
