#pragma once
// Keeping the machine awake while a tablet is connected. The lid-close hold that belongs with it is
// not built yet, so both calls do nothing for now; the tray already calls them where they belong.

// A client arrived: the machine and its display stay on.
void keepAwake();
// The last client left, or the tray is going: sleep is allowed again.
void allowSleep();
