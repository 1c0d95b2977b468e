#pragma once
// Keeping the PC awake while a tablet is connected: the system and display stay on, and closing the
// lid does nothing. The lid-close action of the active power plan is set to "nothing" for mains and
// battery; the values it had are first written to a recovery file ("lid-close.txt" in the local
// application data folder, one line per held plan), so that a run that ends without handing them back
// is undone by the next start. A 30 s timer holds the value again against a plan switch or another
// program. Every message goes to the tray log under "lid". GUI thread only.
#include <cstdint>

namespace PowerKeeper {

// A power plan's lid-close action: ac on mains power, dc on battery (the system's own numbers).
struct LidCloseValues {
    uint32_t ac = 0;
    uint32_t dc = 0;
};

// The name the log gives a lid-close action: "nothing", "sleep", "hibernate", "shut down".
const char *lidActionName(unsigned value);

// A client arrived: keeps the system and display awake and engages the lid hold. Once per session.
void keepAwake();
// The last client left, or the tray is going: hands the lid back and lets the PC sleep again. Safe
// without a preceding keepAwake.
void allowSleep();

// Holds the active plan's lid-close action at nothing, recording its values first.
void engageLidHold();
// Hands the held plan its values back.
void releaseLidHold();
// The timer's work: follows a plan switch, and holds again a value something set back.
void reassertLidHold();
// At start-up: puts back what a run that ended while holding left at nothing, sparing values the
// user changed since. Only the copy that owns the single-instance name may call it: another copy
// would take a live hold away from the running one.
void restoreLeftoverLidHold();

} // namespace PowerKeeper
