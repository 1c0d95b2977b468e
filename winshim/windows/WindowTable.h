#pragma once
// What the other modules of the stand-in ask of the windows. Internal to the stand-in.
#include "winshim/windows/WinWindows.h"

#include <vector>

namespace winshim {

// True while the window exists (it was created and not yet destroyed).
bool windowExists(HWND window);

// The top-level windows of the process (not the message-only ones).
std::vector<HWND> topLevelWindows();

// Delivers a message the way Windows pushes a broadcast: to a window of the calling thread at once
// (its procedure runs before this returns), to any other through its thread's queue.
void deliverBroadcast(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// SendMessageW to a window of this process: its procedure runs at once when the calling thread owns
// it; any other window answers 0 (ERROR_INVALID_WINDOW_HANDLE when it does not exist).
LRESULT sendToOwnWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// GWL_STYLE of any non-null window (WindowAttributes.cpp); 0 with ERROR_INVALID_WINDOW_HANDLE for a
// null one. The setter answers the previous style.
LONG_PTR setWindowStyle(HWND window, LONG_PTR style);
LONG_PTR windowStyle(HWND window);

} // namespace winshim
