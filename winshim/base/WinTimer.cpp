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
        winshim::Json observed = machine["observed"];
        if (observed.isNull())
            observed = winshim::Json::object();
        observed.set(call, winshim::Json(observed[call].toInt() + 1));
        machine.set("observed", observed);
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
