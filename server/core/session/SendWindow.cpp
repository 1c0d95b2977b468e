/*
 * Steers a byte budget: update sizes set its bounds, round-trip times move it between them.
 */
#include "server/core/session/SendWindow.h"

#include <cstdlib>

namespace Vymora {

namespace {
constexpr int64_t kDefaultQueueUs = 20000;
constexpr int64_t kMinRttLifetimeUs = 10000000;
} // namespace

int64_t queueThresholdUs()
{
    static const int64_t threshold = [] {
        const char *text = std::getenv("VY_QUEUE_US");
        return text ? int64_t(std::strtoll(text, nullptr, 10)) : kDefaultQueueUs;
    }();
    return threshold;
}

void SendWindow::clamp()
{
    const int64_t lower = estimate != 0 ? estimate : kStartBytes;
    // An estimate of 100000 keeps the window between 100000 and 200000.
    const int64_t upper = estimate != 0 && 2 * estimate < kMaxBytes ? 2 * estimate : kMaxBytes;
    if (window > upper)
        window = upper;
    else if (window < lower)
        window = lower;
}

void SendWindow::onSample(int64_t bytes)
{
    if (bytes == 0)
        return;
    // From 80000, a sample of 160000 moves the average to 90000.
    estimate = estimate == 0 ? bytes : estimate + (bytes - estimate) / 8;
    clamp();
}

void SendWindow::update(int64_t, int64_t outstanding, int64_t rttUs, int64_t nowUs)
{
    if (rttUs <= 0) {
        clamp();
        return;
    }
    // The minimum expires after ten seconds, so a route that became slower is not taken for a
    // queue for good.
    if (minRttUs == 0 || rttUs <= minRttUs || nowUs - minRttAtUs > kMinRttLifetimeUs) {
        minRttUs = rttUs;
        minRttAtUs = nowUs;
    }
    // A window of 80000 steps to 70000 or 90000.
    if (rttUs - minRttUs >= queueThresholdUs())
        window -= window / 8;
    else if (outstanding >= window * 3 / 4)
        window += window / 8;
    clamp();
}

} // namespace Vymora
