#include "server/platform/windows/IddSource.h"

#include "server/base/Log.h"
#include "server/base/SteadyClock.h"
#include "server/platform/windows/OutputRect.h"

namespace Vymora {

namespace {

// The frame wait is short so that the capture thread keeps its pace while nothing is composited.
constexpr uint32_t waitMs = 8;
constexpr int64_t firstFramesNs = 2000000000;
constexpr int64_t reopenSpacingNs = 1000000000;

} // namespace

IddSource::IddSource() : nextReopenNs_(steadyNowNs()) {}

IddSource::~IddSource()
{
    close();
}

void IddSource::size(int32_t &width, int32_t &height)
{
    width = channel_.width();
    height = channel_.height();
}

bool IddSource::open()
{
    if (!channel_.open())
        return false;
    if (!channel_.subscribe()) {
        refused_ = true;
        channel_.close();
        return false;
    }
    if (!waitForFrames())
        return false;
    desktopRect_ = RECT{0, 0, 0, 0};
    refreshDesktopRect();
    return true;
}

// A driver without frames yet announces them by asking for a new subscription.
bool IddSource::waitForFrames()
{
    const int64_t deadline = steadyNowNs() + firstFramesNs;
    while (!channel_.subscribed() && steadyNowNs() < deadline) {
        IddFrame frame;
        const int32_t r = channel_.waitFrame(waitMs, frame);
        if (r == IddFrameChannel::FrameHeld)
            channel_.releaseFrame();
        if (r == IddFrameChannel::Lost)
            return false;
    }
    if (channel_.subscribed())
        return true;
    logErr("the virtual display driver has no frames to give; nothing is being composited to it");
    return false;
}

void IddSource::close()
{
    channel_.close();
}

void IddSource::refreshDesktopRect()
{
    RECT rect;
    if (findOutputRect(rect, nullptr))
        desktopRect_ = rect;
}

int32_t IddSource::grab(const std::function<bool(const Grab &)> &onGrab)
{
    if (!channel_.isOpen()) {
        reopen();
        return NothingNew;
    }
    IddFrame frame;
    switch (channel_.waitFrame(waitMs, frame)) {
    case IddFrameChannel::FrameHeld: break;
    case IddFrameChannel::Resubscribed: refreshDesktopRect(); return NothingNew;
    case IddFrameChannel::Lost: onLost(); return NothingNew;
    default: return NothingNew;
    }
    // The slot goes back to the driver however the hand-over ends.
    struct Held {
        IddFrameChannel &channel;
        ~Held() { channel.releaseFrame(); }
    } held{channel_};
    Grab g;
    g.texture = frame.texture;
    g.width = frame.width;
    g.height = frame.height;
    g.fresh = true;
    g.rectsValid = true;
    g.fullFrame = frame.fullFrame;
    g.rects = frame.rects;
    g.count = frame.count;
    return onGrab(g) ? Delivered : NothingNew;
}

// A driver that refuses the new subscription has lost its channel as far as frames go: it is closed,
// and later grabs open it again as after any loss.
void IddSource::startOver()
{
    if (!channel_.subscribed() || channel_.subscribe())
        return;
    channel_.close();
}

// A driver restart loses the channel: capture comes back once it answers again, instead of freezing
// until the server restarts.
void IddSource::onLost()
{
    if (!lostReported_)
        logErr("lost the virtual display frame channel");
    lostReported_ = true;
    channel_.close();
    reopen();
}

bool IddSource::framesCame()
{
    if (!channel_.isOpen() && (refused_ || !reopen()))
        return false;
    if (!channel_.subscribed()) {
        IddFrame frame;
        const int32_t r = channel_.waitFrame(0, frame);
        if (r == IddFrameChannel::FrameHeld)
            channel_.releaseFrame();
        if (r == IddFrameChannel::Lost)
            channel_.close();
    }
    if (!channel_.subscribed())
        return false;
    refreshDesktopRect();
    return true;
}

bool IddSource::reopen()
{
    const int64_t now = steadyNowNs();
    if (now < nextReopenNs_)
        return false;
    nextReopenNs_ = now + reopenSpacingNs;
    if (!channel_.open())
        return false;
    if (!channel_.subscribe()) {
        refused_ = true;
        channel_.close();
        return false;
    }
    lostReported_ = false;
    refreshDesktopRect();
    return true;
}

} // namespace Vymora
