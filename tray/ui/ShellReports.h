#pragma once
// The window-frame section of the build report.

void reportWindowFrame();
