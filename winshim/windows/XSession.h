#pragma once
// The X server the session's programs draw on, asked through libxcb, which is loaded the first time it
// is needed so that programs that never ask (the server) do not depend on it. Every question fails
// quietly when the library or the display ($DISPLAY) is missing. Internal to the stand-in; any
// thread.
#include <cstdint>

namespace winshim {

struct XRect {
    int x = 0, y = 0, width = 0, height = 0, border = 0;
};

// The window holding the input focus; 0 when no window does, when it follows the pointer, or without
// an X server.
uint32_t xFocusWindow();
// The process that put its id into the window's _NET_WM_PID; 0 when the window has none.
uint32_t xWindowPid(uint32_t window);
// The window's size and its position on the root window; false for a window the server does not know.
bool xWindowGeometry(uint32_t window, XRect &rect);

} // namespace winshim
