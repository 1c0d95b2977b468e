#pragma once
#include "winshim/support/ScopedMachine.h"

#include <string>

// A 64x48 display of the simulated machine named \\.\DISPLAY<number>, at x, y on the desktop.
inline winshim::Json smallDisplay(int number, int x, int y, bool primary)
{
    winshim::Json m = ScopedMachine::monitor("\\\\.\\DISPLAY" + std::to_string(number), x, y, 64, 48);
    m["primary"] = primary;
    return m;
}
