#include "server/platform/windows/WgcSource.h"

namespace Vymora {

bool wgcAvailable()
{
    return false;
}

} // namespace Vymora
