#pragma once
// The window-material and window-frame sections of the build report.

namespace Backdrop {
void report();
}

void reportWindowFrame();
