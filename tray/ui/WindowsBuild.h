#pragma once
// The build number of the running Windows, on which every build-dependent rule of the tray's look
// turns.
#include <cstdint>

// Learned on the first call and kept for the life of the process (any thread may call); 0 when it
// cannot be learned, which every "build N or later" rule treats as the oldest Windows.
uint32_t windowsBuild();
