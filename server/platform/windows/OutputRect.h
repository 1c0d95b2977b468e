#pragma once
#include "winapi.h"

namespace Vymora {

// The desktop rectangle of the display the capture target names, else of the primary display, and
// with a monitor pointer that display's monitor. False when no attached display has a readable mode,
// or when the monitor is asked for and none lies at the rectangle's top-left corner.
bool findOutputRect(RECT &rect, HMONITOR *monitor);

} // namespace Vymora
