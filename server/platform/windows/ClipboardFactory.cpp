/*
 * Makes the Windows clipboard backend; starting it is left to the caller.
 */
#include "server/platform/ClipboardFactory.h"

#include "server/platform/windows/WinClip.h"

namespace Vymora {

std::unique_ptr<SysClip> createClipboard()
{
    return std::make_unique<WinClip>();
}

} // namespace Vymora
