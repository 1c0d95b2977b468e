#include "server/platform/windows/IddCaptureSource.h"

#include "server/core/Log.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/DdaSource.h"
#include "server/platform/windows/GdiSource.h"

namespace Vymora {

namespace {

constexpr int GenerationShift = 48;

} // namespace

IddCaptureSource::~IddCaptureSource()
{
    close();
}

bool IddCaptureSource::open()
{
    if (idd_.open())
        return true;
    return fallBack("the virtual display is not up yet; capturing through Desktop Duplication until it is");
}

void IddCaptureSource::close()
{
    if (fallBack_)
        fallBack_->close();
    fallBack_.reset();
    fallingBack_ = false;
    idd_.close();
}

bool IddCaptureSource::fallBack(const char *why)
{
    logErr("%s", why);
    ++switches_;
    fallingBack_ = true;
    fallBack_ = openSource(std::make_unique<DdaSource>());
    if (!fallBack_)
        fallBack_ = openSource(std::make_unique<GdiSource>());
    return fallBack_ != nullptr;
}

bool IddCaptureSource::backToDriver()
{
    if (!idd_.framesCame())
        return false;
    logOut("the virtual display has frames; capturing from the virtual display driver again");
    if (fallBack_)
        fallBack_->close();
    fallBack_.reset();
    fallingBack_ = false;
    ++switches_;
    return true;
}

int32_t IddCaptureSource::grab(const std::function<bool(const Grab &)> &onGrab)
{
    if (fallingBack_) {
        if (backToDriver() || !fallBack_)
            return NothingNew;
        return fallBack_->grab(onGrab);
    }
    const int32_t answer = idd_.grab(onGrab);
    if (idd_.hasFrames())
        return answer;
    if (idd_.channelOpen())
        fallBack("the virtual display left the desktop; capturing through Desktop Duplication until it is back");
    else
        fallBack("the virtual display driver stopped giving frames; capturing through Desktop Duplication until "
                 "it gives them again");
    return NothingNew;
}

uint64_t IddCaptureSource::pixelsGeneration()
{
    return (switches_ << GenerationShift) + active().pixelsGeneration();
}

} // namespace Vymora
