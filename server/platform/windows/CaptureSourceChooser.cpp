#include "server/platform/windows/CaptureSourceChooser.h"

namespace Vymora {

namespace {

CaptureSourceMaker &installedMaker()
{
    static CaptureSourceMaker maker;
    return maker;
}

} // namespace

std::unique_ptr<ICaptureSource> chooseCaptureSource()
{
    const CaptureSourceMaker &maker = installedMaker();
    if (!maker)
        return nullptr;
    return maker();
}

void setCaptureSourceMaker(CaptureSourceMaker maker)
{
    installedMaker() = std::move(maker);
}

} // namespace Vymora
