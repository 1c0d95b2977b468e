#pragma once
// A 1 ms system timer resolution while at least one tablet client is connected. winmm's begin and
// end calls must pair; a reference count keeps them paired and a flag makes the hold idempotent.

// Takes (true) or drops (false) one reference; nothing when winmm is unavailable.
void timerResolution(bool hold);
// Acts only when on differs from the current hold.
void holdTimerResolution(bool on);
