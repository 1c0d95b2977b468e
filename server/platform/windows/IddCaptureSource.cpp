#include "server/platform/windows/IddCaptureSource.h"

#include "server/base/Log.h"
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
    // Said once the stand-by is known, so that the line names the one that captures.
    if (!fallBack()) {
        logErr("the virtual display is not up yet, and neither Desktop Duplication nor GDI would start");
        return false;
    }
    logErr("the virtual display is not up yet; capturing through %s until it is", fallBack_->name());
    return true;
}

void IddCaptureSource::close()
{
    if (fallBack_)
        fallBack_->close();
    fallBack_.reset();
    fallingBack_ = false;
    switchedSinceFrame_ = false;
    idd_.close();
}

// The stand-by that starts says itself what it captures; a failure to start says why in its own lines.
bool IddCaptureSource::fallBack()
{
    ++switches_;
    switchedSinceFrame_ = true;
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
    switchedSinceFrame_ = true;
    return true;
}

// Each source's rectangles say what changed since its own previous frame. The new source's first
// frame may carry only the few a present just drew, though everything else differs from the old
// source's last picture too: the plugin then compares the whole frame instead of trusting them.
int32_t IddCaptureSource::grabActive(ICaptureSource &source, const std::function<bool(const Grab &)> &onGrab)
{
    if (!switchedSinceFrame_)
        return source.grab(onGrab);
    const int32_t answer = source.grab([&onGrab](const Grab &g) {
        Grab unvouched = g;
        unvouched.rectsValid = false;
        return onGrab(unvouched);
    });
    if (answer == Delivered)
        switchedSinceFrame_ = false;
    return answer;
}

int32_t IddCaptureSource::grab(const std::function<bool(const Grab &)> &onGrab)
{
    if (fallingBack_) {
        if (backToDriver() || !fallBack_)
            return NothingNew;
        return grabActive(*fallBack_, onGrab);
    }
    const int32_t answer = grabActive(idd_, onGrab);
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
