/*
 * Counts the lines of the current one-second window and carries the number refused over to the
 * next line let through.
 */
#include "server/base/LineAllowance.h"

namespace Vymora {

namespace {

constexpr int64_t kSecondNs = 1000000000;

} // namespace

LineAllowance::LineAllowance(const char *what, int perSecond, SteadyClockNs clock)
    : perSecond_(perSecond), what_(what), clock_(clock)
{
}

bool LineAllowance::admit(std::string &line)
{
    const int64_t now = clock_();
    // A window opens with the first line after the old one ran out; leftOut_ is not reset here, so
    // the count survives.
    if (!started_ || now - secondStartNs_ >= kSecondNs) {
        started_ = true;
        secondStartNs_ = now;
        linesThisSecond_ = 0;
    }
    if (linesThisSecond_ >= perSecond_) {
        ++leftOut_;
        return false;
    }
    ++linesThisSecond_;
    if (leftOut_ != 0)
        line += " (" + std::to_string(leftOut_) + " earlier " + what_ + " left out)";
    leftOut_ = 0;
    return true;
}

} // namespace Vymora
