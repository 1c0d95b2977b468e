#include "server/platform/windows/PendingSource.h"

#include "server/core/Log.h"

namespace Vymora {

bool PendingSource::open()
{
    logErr("%s", refusal_);
    return false;
}

void PendingSource::size(int32_t &width, int32_t &height)
{
    width = 0;
    height = 0;
}

int32_t PendingSource::grab(const std::function<bool(const Grab &)> &)
{
    return 0;
}

} // namespace Vymora
