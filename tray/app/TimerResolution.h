#pragma once
// A 1 ms system timer resolution while at least one tablet client is connected: the tray's one
// session hold on the count both programs keep the same way (common/windows/TimerResolutionHold.h).
#include "common/windows/TimerResolutionHold.h"

// Acts only when on differs from the current hold; nothing when winmm is unavailable.
inline void holdTimerResolution(bool on)
{
    Vymora::setSessionTimerResolution(on);
}
