#include "tray/app/TimerResolution.h"

#include "winapi.h"

#include <atomic>
#include <mutex>

namespace {

using PeriodCall = MMRESULT(WINAPI *)(UINT);

struct Winmm {
    PeriodCall begin = nullptr;
    PeriodCall end = nullptr;
};

HMODULE winmmModule()
{
    if (HMODULE module = GetModuleHandleW(VY_W("winmm.dll")))
        return module;
    if (HMODULE module = LoadLibraryExW(VY_W("winmm.dll"), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        return module;
    return LoadLibraryW(VY_W("winmm.dll"));
}

const Winmm &winmm()
{
    static const Winmm calls = [] {
        Winmm found;
        HMODULE module = winmmModule();
        if (!module)
            return found;
        found.begin = reinterpret_cast<PeriodCall>(GetProcAddress(module, "timeBeginPeriod"));
        found.end = reinterpret_cast<PeriodCall>(GetProcAddress(module, "timeEndPeriod"));
        return found;
    }();
    return calls;
}

std::mutex holdersLock;
int holders = 0;
std::atomic<bool> held{false};

} // namespace

void timerResolution(bool hold)
{
    const Winmm &calls = winmm();
    if (!calls.begin || !calls.end)
        return;
    // The calls are made under the lock, so a begin and an end never overtake each other.
    std::lock_guard<std::mutex> lock(holdersLock);
    if (hold) {
        if (++holders == 1)
            calls.begin(1);
        return;
    }
    if (holders > 0 && --holders == 0)
        calls.end(1);
}

void holdTimerResolution(bool on)
{
    if (held.exchange(on) != on)
        timerResolution(on);
}
