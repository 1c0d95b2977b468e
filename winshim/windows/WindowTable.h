#pragma once
// What the other modules of the stand-in ask of the windows. Internal to the stand-in.
#include "winshim/windows/WinWindows.h"

namespace winshim {

// True while the window exists (it was created and not yet destroyed).
bool windowExists(HWND window);

} // namespace winshim
