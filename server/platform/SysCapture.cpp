#include "server/platform/SysCapture.h"

#include "server/core/ServerConfig.h"

#include <algorithm>

namespace Vymora {

SysCapture::~SysCapture() = default;

void SysCapture::takeMoves(MoveList &out)
{
    out = MoveList();
}

double SysCapture::displayScale()
{
    return 1.0;
}

double SysCapture::resizeScale()
{
    const ResizeTarget target = serverConfig().resize.load();
    int32_t width = 0;
    int32_t height = 0;
    sourceSize(width, height);
    if (!target.isSet() || width <= 0 || height <= 0)
        return 1.0;
    return std::min(double(target.height) / double(height), double(target.width) / double(width));
}

} // namespace Vymora
