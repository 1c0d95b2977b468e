#pragma once
// What the other modules of the stand-in ask of the windows. Internal to the stand-in.
#include "winshim/windows/WinWindows.h"

namespace winshim {

// True while the window exists (it was created and not yet destroyed).
bool windowExists(HWND window);

// GWL_STYLE of any non-null window (WindowAttributes.cpp); 0 with ERROR_INVALID_WINDOW_HANDLE for a
// null one. The setter answers the previous style.
LONG_PTR setWindowStyle(HWND window, LONG_PTR style);
LONG_PTR windowStyle(HWND window);

} // namespace winshim
