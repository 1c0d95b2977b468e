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
    logErr("the virtual display is not up yet; capturing through Desktop Duplication until it is");
    return fallBack();
}

void IddCaptureSource::close()
{
    if (fallBack_)
        fallBack_->close();
    fallBack_.reset();
    fallingBack_ = false;
    idd_.close();
}

// The stand-by that starts says itself what it captures; a failure to start says why in its own lines.
bool IddCaptureSource::fallBack()
{
    ++switches_;
    fallingBack_ = true;
    fallBack_ = openSource(std::make_unique<DdaSource>());
    if (!fallBack_)
        fallBack_ = openSource(std::make_unique<GdiSource>());
    return fallBack_ != nullptr;
}

// Mid-session the stand-by's own "capturing" line is the one that names the capture: this line names
// the reason and the stand-in without repeating it, or says that nothing captures at all.
void IddCaptureSource::fallBackMidway(const char *situation, const char *until)
{
    if (fallBack())
        logErr("%s; %s stands in until %s", situation, fallBack_->name(), until);
    else
        logErr("%s; neither Desktop Duplication nor GDI would start, so nothing is captured until %s", situation,
               until);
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
        fallBackMidway("the virtual display left the desktop", "it is back");
    else
        fallBackMidway("the virtual display driver stopped giving frames", "it gives them again");
    return NothingNew;
}

uint64_t IddCaptureSource::pixelsGeneration()
{
    return (switches_ << GenerationShift) + active().pixelsGeneration();
}

} // namespace Vymora
