#include "common/windows/TimerResolutionHold.h"

#include "common/windows/SystemModule.h"
#include "winapi.h"

#include <atomic>
#include <mutex>

namespace Vymora {

namespace {

using PeriodFn = MMRESULT(WINAPI *)(UINT);

struct Winmm {
    PeriodFn begin = nullptr;
    PeriodFn end = nullptr;
};

const Winmm &winmm()
{
    static Winmm functions;
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE module = systemModule(VY_W("winmm.dll"));
        if (!module)
            return;
        functions.begin = reinterpret_cast<PeriodFn>(GetProcAddress(module, "timeBeginPeriod"));
        functions.end = reinterpret_cast<PeriodFn>(GetProcAddress(module, "timeEndPeriod"));
    });
    return functions;
}

std::mutex countMutex;
int holdCount = 0;
std::atomic<bool> sessionHeld{false};

} // namespace

void setTimerResolution(bool on)
{
    const Winmm &f = winmm();
    if (!f.begin || !f.end)
        return;
    // The calls are made under the lock, so a begin and an end never overtake each other.
    std::lock_guard<std::mutex> lock(countMutex);
    if (on) {
        if (holdCount++ == 0)
            f.begin(1);
        return;
    }
    if (holdCount == 0)
        return;
    if (--holdCount == 0)
        f.end(1);
}

void TimerResolutionHold::set(bool want)
{
    if (want == held)
        return;
    held = want;
    setTimerResolution(want);
}

void TimerResolutionHold::release()
{
    set(false);
}

void setSessionTimerResolution(bool on)
{
    if (sessionHeld.exchange(on) != on)
        setTimerResolution(on);
}

} // namespace Vymora
