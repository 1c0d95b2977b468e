#pragma once
// How long a test waits for what it expects before it calls the wait a fault. It is a safety net, not a
// speed: a passing test waits only for the event, so the net can be as wide as a two-core machine under
// other work needs (a program's start there has taken over 20 s). The black-box tests give the tray the
// same two minutes to come up (TRAY_START_SECONDS in tests/blackbox/vytest/tray.py). A shorter wait
// belongs only where the test means the wait to run out.
#include <chrono>

inline constexpr std::chrono::milliseconds kWaitCeiling = std::chrono::minutes(2);
// The same for the calls that take their time in milliseconds as an int (Qt's waitFor... calls).
inline constexpr int kWaitCeilingMs = int(kWaitCeiling.count());
