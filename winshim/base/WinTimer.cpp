#include "winshim/base/ShimControl.h"
#include "winshim/base/WinTimer.h"
#include "winshim/machine/Machine.h"

#include <atomic>

// Linux timers already have fine resolution; the requests are only counted for the tests: in this
// process, and in the simulated machine's "observed" member, where another process's test sees them.
namespace {
std::atomic<long> beginCalls{0};
std::atomic<long> endCalls{0};

void observe(const char *call)
{
    winshim::updateMachine([call](winshim::Json &machine) {
        winshim::Json &observed = machine["observed"];
        if (!observed.is_object())
            observed = winshim::Json::object();
        observed[call] = winshim::intOf(winshim::member(observed, call)) + 1;
    });
}
}

MMRESULT WINAPI timeBeginPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    beginCalls.fetch_add(1);
    observe("timeBeginPeriod");
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    endCalls.fetch_add(1);
    observe("timeEndPeriod");
    return TIMERR_NOERROR;
}

namespace winshim {

TimerPeriodCalls timerPeriodCalls()
{
    return {beginCalls.load(), endCalls.load()};
}

} // namespace winshim
