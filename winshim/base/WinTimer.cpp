#include "winshim/base/ShimControl.h"
#include "winshim/base/WinTimer.h"

#include <atomic>

// Linux timers already have fine resolution; the requests are only counted for the tests.
namespace {
std::atomic<long> beginCalls{0};
std::atomic<long> endCalls{0};
}

MMRESULT WINAPI timeBeginPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    beginCalls.fetch_add(1);
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    endCalls.fetch_add(1);
    return TIMERR_NOERROR;
}

namespace winshim {

TimerPeriodCalls timerPeriodCalls()
{
    return {beginCalls.load(), endCalls.load()};
}

} // namespace winshim
